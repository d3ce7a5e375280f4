#pragma once

// When a page whose web process has died is loaded again. A process that dies
// again soon after its restart (memory pressure, the OOM killer) is restarted
// after a longer wait each time, and after too many deaths within a minute not
// at all: the page then waits until its window is next opened.
//
// Plain bookkeeping, one per view; main thread only.

#include <chrono>
#include <deque>
#include <optional>

namespace velm::gtk_host {

class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int deaths_before_giving_up = 5;
    static constexpr std::chrono::seconds counting_window{60};

    // Counts a death at `now`: the wait before the page is loaded again, or
    // none when the page is given up.
    std::optional<std::chrono::milliseconds> after_death(Clock::time_point now);

    // A fresh page (the window opened again) starts counting anew.
    void forget_deaths() { deaths_.clear(); }

private:
    std::deque<Clock::time_point> deaths_;  // within the counting window
};

}  // namespace velm::gtk_host
