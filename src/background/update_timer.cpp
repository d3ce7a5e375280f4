#include "background/update_timer.h"

#include <algorithm>
#include <system_error>
#include <thread>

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

std::atomic<std::size_t>& running_timers() {
    // Never destroyed: detached timer threads may end while the process ends.
    static auto* running = new std::atomic<std::size_t>(0);
    return *running;
}

void run_update_timer(UpdateTimerTask task) {
    std::chrono::nanoseconds delay = task.first_delay;
    while (sleep_while_current(task.generation, delay)) {
        check_for_updates(task.app, task.services, CheckMode::Background);
        delay = std::chrono::seconds(update_check_period_seconds);
    }
}

// The task, and with it the handle copy, is gone before the thread counts as finished.
void update_timer_thread_main(UpdateTimerTask task) {
    run_update_timer(std::move(task));
    running_timers().fetch_sub(1);
}

}  // namespace

std::atomic<std::uint64_t>& update_timer_generation() {
    // Never destroyed: detached timer threads may read it while the process ends.
    static auto* generation = new std::atomic<std::uint64_t>(0);
    return *generation;
}

void stop_update_timers() { update_timer_generation().fetch_add(1); }

void start_update_timer(const AppHandle& app, const Services& services, std::uint64_t first_delay_seconds) {
    const std::uint64_t generation = update_timer_generation().fetch_add(1) + 1;
    UpdateTimerTask task{app, services, std::chrono::seconds(first_delay_seconds), generation};
    running_timers().fetch_add(1);
    try {
        std::thread(update_timer_thread_main, std::move(task)).detach();
    } catch (const std::system_error&) {
        // No thread, no timer: the next start of notifications or of the
        // program tries again. Nothing to tell the caller.
        running_timers().fetch_sub(1);
    }
}

std::size_t running_update_timers() { return running_timers().load(); }

bool sleep_while_current(std::uint64_t generation, std::chrono::nanoseconds duration) {
    auto& current = update_timer_generation();
    while (duration > std::chrono::nanoseconds::zero()) {
        if (current.load() != generation) return false;
        const auto step = std::min<std::chrono::nanoseconds>(duration, std::chrono::seconds(1));
        std::this_thread::sleep_for(step);
        duration -= step;
    }
    return current.load() == generation;
}

}  // namespace velm
