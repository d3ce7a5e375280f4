// The update timer's threads, seen through the checks they make against the
// local HTTPS server standing in for the catalogue site. Nothing here measures
// time: every wait is for a condition, with a deadline far beyond need.

#include "background/update_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "background/tray_menu.h"
#include "catalogue/prefs.h"
#include "platform/curl/curl_http_client.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/loopback_client.h"
#include "support/memory_registry.h"
#include "support/sample_catalog.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::HttpsExchange;
using testing::HttpsServer;

// Longer than any deadline below: a timer that waited it out would fail the test.
constexpr std::uint64_t an_hour = 3600;

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class UpdateTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrayIconSpec tray;
        tray.id = "velm";
        tray.tooltip = "before any check";
        ASSERT_TRUE(app->create_tray_icon(std::move(tray)).ok());
        lock_tray_menu_key().key().clear();
        ASSERT_TRUE(save_prefs(Prefs{true, {}}).ok());
        // Notes 2.0.1 is published; 2.0.0 is installed.
        registry->set_string(RegistryRoot::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes",
                             u"DisplayName", u"quor Notes");
        registry->set_string(RegistryRoot::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes",
                             u"DisplayVersion", u"2.0.0");
        server.handle("/apps.json", testing::reply(200, testing::sample_catalog_text()));
    }
    void TearDown() override {
        // No timer may outlive the server and the fake it talks to.
        stop_update_timers();
        EXPECT_TRUE(eventually([] { return running_update_timers() == 0; }));
    }

    std::size_t checks() const { return server.requests().size(); }
    std::string tooltip() const { return app->tray("velm")->tooltip(); }

    testing::ScopedDataFolder folder;
    HttpsServer server;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<testing::MemoryRegistry> registry = std::make_shared<testing::MemoryRegistry>();
    Services services{registry, curl_http_client_factory(testing::loopback_client_options(server.port(), 120s)), {}};
};

TEST_F(UpdateTimerTest, ChecksOnceAfterTheFirstDelayThenWaits) {
    for (std::uint64_t first_delay : {0u, 2u}) {
        SCOPED_TRACE(first_delay);
        const std::size_t before = checks();
        start_update_timer(app, services, first_delay);
        ASSERT_TRUE(eventually([&] { return checks() == before + 1 && tooltip() == "quor Velm: 1 quor app update available"; }));
        EXPECT_EQ(running_update_timers(), 1u) << "the current timer waits for its next check";

        // A stop during the long wait ends the thread well before the next check.
        stop_update_timers();
        ASSERT_TRUE(eventually([] { return running_update_timers() == 0; }));
        EXPECT_EQ(checks(), before + 1);
        app->tray("velm")->set_tooltip("before any check").ok();
    }
    EXPECT_EQ(app->notifications().size(), 1u) << "the second check found nothing new";
}

TEST_F(UpdateTimerTest, AStaleTimerEndsWithoutChecking) {
    start_update_timer(app, services, an_hour);
    stop_update_timers();
    ASSERT_TRUE(eventually([] { return running_update_timers() == 0; }));
    EXPECT_EQ(checks(), 0u);
    EXPECT_EQ(tooltip(), "before any check");
    EXPECT_EQ(load_prefs(), (Prefs{true, {}}));
}

TEST_F(UpdateTimerTest, OfTwoStartsOnlyTheSecondChecks) {
    start_update_timer(app, services, an_hour);
    start_update_timer(app, services, 0);
    // The first ends long before its delay; the second checks and waits.
    ASSERT_TRUE(eventually([&] { return checks() == 1 && running_update_timers() == 1; }));
    stop_update_timers();
    ASSERT_TRUE(eventually([] { return running_update_timers() == 0; }));
    EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateTimerTest, AStopDuringACheckLetsTheCheckFinish) {
    auto gate = std::make_shared<testing::Gate>();
    const std::string list = testing::sample_catalog_text();
    server.handle("/apps.json", [gate, list](HttpsExchange& exchange) {
        if (!exchange.wait_for(*gate)) return;
        if (exchange.send_head(200, {{"Content-Length", std::to_string(list.size())}})) (void)exchange.send(list);
    });
    start_update_timer(app, services, 0);
    ASSERT_TRUE(eventually([&] { return checks() == 1; }));

    stop_update_timers();
    // The answer is held back, so the check is still running.
    EXPECT_EQ(running_update_timers(), 1u);
    gate->open();
    ASSERT_TRUE(eventually([] { return running_update_timers() == 0; }));

    // The check ran to its end, toast included, and no other followed.
    EXPECT_EQ(tooltip(), "quor Velm: 1 quor app update available");
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0].body, "Notes 2.0.1");
    EXPECT_EQ(load_prefs().announced, std::vector<std::string>{"notes:2.0.1"});
    EXPECT_EQ(checks(), 1u);
}

}  // namespace
}  // namespace velm
