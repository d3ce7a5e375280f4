// The update timer's threads, seen through the checks they make against the
// local HTTPS server standing in for the catalogue site. The timer sleeps
// through a recorded sleep, so hours pass at once and the tests read which
// waits were asked for; nothing here measures time.

#include "background/update_timer.h"
#include "background/toast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "catalog/prefs.h"
#include "platform/curl/curl_http_client.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/loopback_client.h"
#include "support/memory_registry.h"
#include "support/recorded_sleep.h"
#include "support/sample_catalog.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeApp;
using testing::HttpsExchange;
using testing::HttpsServer;
using testing::RecordedSleep;
using Waits = std::vector<std::chrono::nanoseconds>;

constexpr std::chrono::seconds period{43'200};

class UpdateTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrayIconSpec tray;
        tray.id = "velm";
        tray.tooltip = "before any check";
        ASSERT_TRUE(app->create_tray_icon(std::move(tray)).ok());
        ASSERT_TRUE(save_prefs(folder.data_dir(), Prefs{true, {}}).ok());
        // Notes 2.0.1 is published; 2.0.0 is installed.
        registry->set_string(RegistryRoot::CurrentUser,
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes", u"DisplayName",
                             u"quor Notes");
        registry->set_string(RegistryRoot::CurrentUser,
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes", u"DisplayVersion",
                             u"2.0.0");
        server.handle("/apps.json", testing::reply(200, testing::sample_catalog_text()));
    }
    void TearDown() override {
        // No timer may outlive the server and the fake it talks to.
        stop_update_timers(*services.run);
        if (sleep) sleep->release();
        EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
    }

    // The timer's sleep, held once its clock reaches `horizon`.
    RecordedSleep& sleep_until(std::chrono::nanoseconds horizon) {
        sleep = std::make_unique<RecordedSleep>(horizon);
        services.sleep_for = sleep->function();
        services.http = sleep->noting_fetches(client);
        return *sleep;
    }

    std::size_t checks() const { return server.requests().size(); }
    std::string tooltip() const { return app->tray("velm")->tooltip(); }
    std::size_t running() const { return services.run->threads.running(); }

    testing::ScopedDataFolder folder;
    HttpsServer server;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<testing::MemoryRegistry> registry = std::make_shared<testing::MemoryRegistry>();
    HttpClientFactory client = curl_http_client_factory(testing::loopback_client_options(server.port(), 120s));
    Services services{registry, client, {}, folder.data_dir()};
    std::unique_ptr<RecordedSleep> sleep;
};

bool each_step_at_most_a_second(const Waits& waits) {
    for (auto wait : waits)
        if (wait > 1s || wait <= 0s) return false;
    return true;
}

TEST_F(UpdateTimerTest, ChecksAfterTheFirstDelayThenEveryPeriodSleepingInStepsOfAtMostASecond) {
    for (std::chrono::seconds first : {0s, 2s, 10s, 60s, 90s}) {
        SCOPED_TRACE(first.count());
        services.run = std::make_shared<RunState>();
        RecordedSleep& clock = sleep_until(first + 2 * period);
        const std::size_t before = checks();
        const std::size_t toasts_before = app->notifications().size();

        start_update_timer(app, services, static_cast<std::uint64_t>(first.count()));
        EXPECT_TRUE(eventually([&] { return clock.held() == 1; }));
        // Only the first round's first check announces the update; the
        // toast's pause runs on the timer's thread, before its next wait.
        const std::chrono::nanoseconds pause = app->notifications().size() > toasts_before ? toast_show_pause : 0s;
        EXPECT_EQ(clock.fetch_times(), (Waits{first, first + pause + period, first + pause + 2 * period}));
        EXPECT_EQ(checks(), before + 3);
        EXPECT_TRUE(each_step_at_most_a_second(clock.waits()));
        EXPECT_EQ(running(), 1u) << "the current timer waits for its next check";

        stop_update_timers(*services.run);
        clock.release();
        EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
        EXPECT_EQ(checks(), before + 3) << "a stopped timer checks no more";
    }
    EXPECT_EQ(tooltip(), "quor Velm: 1 quor app update available");
}

TEST_F(UpdateTimerTest, AStaleTimerEndsAtItsNextLookWithoutChecking) {
    // Stopped half a minute into an hour's first wait.
    RecordedSleep& clock = sleep_until(30s);
    start_update_timer(app, services, 3600);
    ASSERT_TRUE(eventually([&] { return clock.held() == 1; }));
    const Waits before_stop = clock.waits();

    stop_update_timers(*services.run);
    clock.release();
    EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));

    // The wait under way when it was stopped was its last, and it lasted at most a second.
    EXPECT_EQ(clock.waits(), before_stop);
    EXPECT_EQ(clock.now(), 31s);
    EXPECT_TRUE(each_step_at_most_a_second(clock.waits()));
    EXPECT_EQ(checks(), 0u);
    EXPECT_EQ(tooltip(), "before any check");
    EXPECT_EQ(load_prefs(folder.data_dir()), (Prefs{true, {}}));
}

TEST_F(UpdateTimerTest, OfTwoStartsOnlyTheSecondChecks) {
    RecordedSleep& clock = sleep_until(0s);
    start_update_timer(app, services, 3600);
    ASSERT_TRUE(eventually([&] { return clock.held() == 1; }));
    start_update_timer(app, services, 0);
    // Both wait, the first before any check, the second after its own.
    ASSERT_TRUE(eventually([&] { return clock.held() == 2; }));
    EXPECT_EQ(checks(), 1u);

    EXPECT_EQ(clock.fetch_times(), (Waits{0s}));

    stop_update_timers(*services.run);
    clock.release();
    EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
    EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateTimerTest, AStopDuringACheckLetsTheCheckFinish) {
    RecordedSleep& clock = sleep_until(Waits::value_type::max());
    auto gate = std::make_shared<testing::Gate>();
    const std::string list = testing::sample_catalog_text();
    server.handle("/apps.json", [gate, list](HttpsExchange& exchange) {
        if (!exchange.wait_for(*gate)) return;
        if (exchange.send_head(200, {{"Content-Length", std::to_string(list.size())}})) (void)exchange.send(list);
    });
    start_update_timer(app, services, 0);
    ASSERT_TRUE(eventually([&] { return checks() == 1; }));

    stop_update_timers(*services.run);
    // The answer is held back, so the check is still running.
    EXPECT_EQ(running(), 1u);
    gate->open();
    EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));

    // The check ran to its end, toast included, and the thread then ended
    // at its first look, without a wait.
    EXPECT_EQ(tooltip(), "quor Velm: 1 quor app update available");
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0].body, "Notes 2.0.1");
    EXPECT_EQ(load_prefs(folder.data_dir()).announced, std::vector<std::string>{"notes:2.0.1"});
    EXPECT_EQ(checks(), 1u);
    EXPECT_EQ(clock.waits(), Waits{toast_show_pause}) << "the toast's pause, and no wait of the timer's";
}

}  // namespace
}  // namespace velm
