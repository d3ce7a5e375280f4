#pragma once

// The update timer: a detached thread that runs the background update check
// once after a first delay and then every twelve hours, for as long as it is
// the current timer. The run state's generation names the current timer;
// bumping it makes every running timer stale, and a stale timer ends within
// about a second (it sleeps in steps of at most one second and tests the
// generation before each).

#include <chrono>
#include <cstdint>

#include "common/run_state.h"
#include "platform/app_handle.h"
#include "platform/services.h"

namespace velm {

inline constexpr std::uint64_t update_check_period_seconds = 43'200;

// Makes every running timer stale (notifications switched off, "quit").
void stop_update_timers(RunState& run);

// Starts a new current timer thread and returns at once; any older timer
// becomes stale. The thread counts among the run's detached threads until
// its check is done and its copy of the handle released.
void start_update_timer(const AppHandle& app, const Services& services, std::uint64_t first_delay_seconds);

// True when the whole duration passed, slept through services.sleep_for in
// steps of at most a second, while `generation` stayed current; false at the
// first test that finds it stale.
[[nodiscard]] bool sleep_while_current(const Services& services, std::uint64_t generation,
                                       std::chrono::nanoseconds duration);

}  // namespace velm
