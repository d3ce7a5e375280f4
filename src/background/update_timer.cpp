/*
 * Runs the background update check on a detached thread, repeating until its generation is no
 * longer current. start_update_timer bumps the run's counter and gives the new value to the task.
 * run_update_timer alternates sleep_while_current with a check. stop_update_timers bumps the
 * counter so every existing loop ends.
 */
#include "background/update_timer.h"

#include <algorithm>

#include "background/update_check.h"

namespace velm {
namespace {

// What a timer thread is given and owns.
struct UpdateTimerTask {
    AppHandle app;
    Services services;
    std::chrono::nanoseconds first_delay;
    std::uint64_t generation;
};

void run_update_timer(const UpdateTimerTask& task) {
    std::chrono::nanoseconds delay = task.first_delay;
    // A check already running is not cut short. Staleness is seen only at the next test inside the
    // sleep.
    while (sleep_while_current(task.services, task.generation, delay)) {
        check_for_updates(task.app, task.services, CheckMode::Background);
        delay = std::chrono::seconds(update_check_period_seconds);
    }
}

}  // namespace

void stop_update_timers(RunState& run) { run.update_timer_generation.fetch_add(1); }

void start_update_timer(const AppHandle& app, const Services& services, std::uint64_t first_delay_seconds) {
    // fetch_add returns the old value, so a counter at 4 becomes 5 and this timer gets 5. Any
    // later start or stop makes it stale.
    const std::uint64_t generation = services.run->update_timer_generation.fetch_add(1) + 1;
    UpdateTimerTask task{app, services, std::chrono::seconds(first_delay_seconds), generation};
    // No thread, no timer: the next start of notifications or of the program
    // tries again. Nothing to tell the caller.
    (void)services.run->threads.start([task = std::move(task)] { run_update_timer(task); });
}

bool sleep_while_current(const Services& services, std::uint64_t generation, std::chrono::nanoseconds duration) {
    const auto& current = services.run->update_timer_generation;
    while (duration > std::chrono::nanoseconds::zero()) {
        if (current.load() != generation) return false;
        // A duration of 2.5 s is slept as 1 s, 1 s, then 0.5 s.
        const auto step = std::min<std::chrono::nanoseconds>(duration, std::chrono::seconds(1));
        services.sleep_for(step);
        duration -= step;
    }
    // This last test catches a stop made during the final step.
    return current.load() == generation;
}

}  // namespace velm
