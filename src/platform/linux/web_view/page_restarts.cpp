#include "platform/linux/web_view/page_restarts.h"

namespace velm::gtk_host {

std::optional<std::chrono::milliseconds> PageRestarts::after_death(Clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= counting_window) deaths_.pop_front();
    deaths_.push_back(now);
    const auto recent = static_cast<int>(deaths_.size());
    if (recent >= deaths_before_giving_up) return std::nullopt;
    // The first restart comes at once (from the loop, not from inside WebKit's
    // signal); each further death within the window doubles the wait.
    if (recent == 1) return std::chrono::milliseconds{0};
    return std::chrono::milliseconds{250} * (1 << (recent - 2));
}

}  // namespace velm::gtk_host
