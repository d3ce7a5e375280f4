#pragma once

// The update timer: a detached thread that runs the background update check
// once after a first delay and then every twelve hours, for as long as it is
// the current timer. A process-wide counter names the current timer; bumping
// it makes every running timer stale, and a stale timer ends within about a
// second (it sleeps in steps of at most one second and tests the counter).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/app.h"
#include "platform/services.h"

namespace velm {

inline constexpr std::uint64_t update_check_period_seconds = 43'200;

// Starts at 0; changed only by atomic increments.
std::atomic<std::uint64_t>& update_timer_generation();

// Makes every running timer stale (notifications switched off, "quit").
void stop_update_timers();

// Starts a new current timer thread and returns at once; any older timer
// becomes stale.
void start_update_timer(const AppHandle& app, const Services& services, std::uint64_t first_delay_seconds);

// How many timer threads, current or stale, have not yet ended; a thread
// counts until its check is done and its copy of the handle released.
[[nodiscard]] std::size_t running_update_timers();

// True when the whole duration passed while `generation` stayed current;
// false at the first test that finds it stale.
[[nodiscard]] bool sleep_while_current(std::uint64_t generation, std::chrono::nanoseconds duration);

}  // namespace velm
