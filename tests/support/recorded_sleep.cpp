/*
 * Records sleeps instead of performing them. The lambda from function() appends each requested
 * wait and advances a private clock, and it blocks only when the clock has already reached the
 * horizon and release() has not yet been called. Every accessor and the fetch-noting factory share
 * one State through a shared_ptr and one mutex, so what the test thread reads matches what the
 * sleeping threads wrote.
 */
#include "support/recorded_sleep.h"

namespace velm::testing {

RecordedSleep::RecordedSleep(Duration horizon) : state_(std::make_shared<State>()) { state_->horizon = horizon; }

SleepFor RecordedSleep::function() const {
    return [state = state_](Duration duration) {
        std::unique_lock lock(state->mutex);
        state->waits.push_back(duration);
        // The wait is recorded before any hold, and the clock moves only after it. For example,
        // with a horizon of 10s and waits of 6s each, the first starts at 0 and the second at 6,
        // both pass, and the clock reaches 12s. The third starts at 12s and is held, so now()
        // stays at 12s while it waits.
        if (state->now >= state->horizon && !state->released) {
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            --state->held;
        }
        state->now += duration;
    };
}

RecordedSleep::Duration RecordedSleep::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::vector<RecordedSleep::Duration> RecordedSleep::waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
}

std::size_t RecordedSleep::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

void RecordedSleep::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

HttpClientFactory RecordedSleep::noting_fetches(HttpClientFactory inner) const {
    return [state = state_, inner = std::move(inner)] {
        {
            std::lock_guard lock(state->mutex);
            state->fetch_times.push_back(state->now);
        }
        return inner();
    };
}

std::vector<RecordedSleep::Duration> RecordedSleep::fetch_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->fetch_times;
}

}  // namespace velm::testing
