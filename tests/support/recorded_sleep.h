#pragma once

// A stand-in for the system's sleep (Services::sleep_for): it writes down
// every wait that it is asked for and adds it to a clock of its own instead of
// sleeping, so waits of hours pass at once and the tests read what was asked.
// A wait that would start at or beyond the horizon blocks until release(), so
// a test can hold a waiting thread where it wants it.
//
// Thread-safe. The function handed out shares the recorder's state, so a
// thread that outlives the recorder still finds it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_client.h"
#include "platform/services.h"

namespace velm::testing {

class RecordedSleep {
public:
    using Duration = std::chrono::nanoseconds;

    explicit RecordedSleep(Duration horizon = Duration::max());

    [[nodiscard]] SleepFor function() const;

    // The clock: the sum of every wait so far.
    [[nodiscard]] Duration now() const;
    // Every wait asked for, in order, the one held at the horizon included.
    [[nodiscard]] std::vector<Duration> waits() const;
    // How many threads are held at the horizon now.
    [[nodiscard]] std::size_t held() const;

    // Lets every held wait, and every later one, pass at once.
    void release();

    // A factory that hands out `inner`'s clients and notes the clock's
    // reading each time it makes one: when each fetch began.
    [[nodiscard]] HttpClientFactory noting_fetches(HttpClientFactory inner) const;
    [[nodiscard]] std::vector<Duration> fetch_times() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        Duration horizon;
        Duration now{0};
        std::vector<Duration> waits;
        std::size_t held = 0;
        bool released = false;
        std::vector<Duration> fetch_times;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velm::testing
