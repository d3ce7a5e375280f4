// How long a page whose web process died waits before it is loaded again, and
// when it is given up.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/linux/web_view/page_restarts.h"

namespace velm::gtk_host {
namespace {

using namespace std::chrono_literals;
using Wait = std::optional<std::chrono::milliseconds>;

struct DeathsCase {
    const char* name;
    std::vector<std::chrono::milliseconds> deaths;  // since the first one
    std::vector<Wait> waits;                        // answered for each
};

TEST(PageRestarts, WaitsLongerForEachDeathWithinAMinuteAndGivesUpAtTheFifth) {
    const std::vector<DeathsCase> cases = {
        {"one death: at once", {0ms}, {0ms}},
        {"five quick deaths", {0ms, 10ms, 20ms, 30ms, 40ms}, {0ms, 250ms, 500ms, 1000ms, std::nullopt}},
        {"the fifth just inside the minute", {0ms, 1s, 2s, 3s, 59'999ms}, {0ms, 250ms, 500ms, 1000ms, std::nullopt}},
        {"deaths a minute apart never add up", {0ms, 60s, 120s, 180s, 240s, 300s}, {0ms, 0ms, 0ms, 0ms, 0ms, 0ms}},
        // At 61 s the deaths at 0 s and 1 s are a minute old; at 62 s the one at 2 s as well.
        {"older deaths leave the count", {0ms, 1s, 2s, 3s, 61s, 62s}, {0ms, 250ms, 500ms, 1000ms, 500ms, 500ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRestarts restarts;
        const auto start = PageRestarts::Clock::now();
        std::vector<Wait> waits;
        for (auto at : c.deaths) waits.push_back(restarts.after_death(start + at));
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(PageRestarts, AFreshPageCountsAnew) {
    PageRestarts restarts;
    const auto start = PageRestarts::Clock::now();
    for (int i = 0; i < 4; ++i) (void)restarts.after_death(start);
    restarts.forget_deaths();
    EXPECT_EQ(restarts.after_death(start + 1ms), Wait(0ms));
}

}  // namespace
}  // namespace velm::gtk_host
