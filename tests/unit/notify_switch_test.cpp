// The switch "Notify me about updates" through dispatch_command: the startup
// entry in an in-memory registry, the tray icon of the recording App,
// prefs.json in a private data folder and the update timer's generation.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "background/autostart.h"
#include "background/tray_menu.h"
#include "background/update_timer.h"
#include "catalog/prefs.h"
#include "common/text.h"
#include "platform/current_executable.h"
#include "shell/commands.h"
#include "support/answer_recorder.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_http_client.h"
#include "support/memory_registry.h"
#include "support/recorded_sleep.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::MemoryRegistry;

// Each test gets a private data folder, a fake app, an in-memory registry, HTTP that always fails
// with a transport error, and a recorded sleep that holds timer threads.
class NotifySwitch : public ::testing::Test {
protected:
    // Timers started by set_notify block in this sleep instead of waiting in real time.
    void SetUp() override { services.sleep_for = sleep.function(); }
    // Timers are stopped before the held sleep is released. The test then waits, within
    // testing::wait_limit, for every job thread to finish before the fixture's folder and fakes
    // are destroyed.
    void TearDown() override {
        stop_update_timers(*services.run);
        sleep.release();
        EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
    }

    // Sends one set_notify call, expects dispatch_command to accept it, then blocks until the
    // responder answers with "value ..." or "error ...".
    std::string run(nlohmann::json args) {
        testing::RecordedCall recorded = testing::make_call("set_notify", std::move(args));
        EXPECT_TRUE(dispatch_command(app, services, state, recorded.call));
        return recorded.wait_for_answer();
    }

    // The stored data is UTF-16 and may end in a NUL unit. That unit is dropped before converting,
    // so the result compares equal to autostart_command's text.
    std::optional<std::string> startup_entry() const {
        auto value = registry->value(RegistryRoot::CurrentUser, run_key_path, autostart_value_name());
        if (!value) return std::nullopt;
        std::u16string units = utf16_units_of(value->data);
        if (!units.empty() && units.back() == u'\0') units.pop_back();
        return utf16_to_utf8(units);
    }

    std::string expected_entry() const { return autostart_command(current_executable_path().value()); }
    // Each completed toggle raises this by one in these tests, whether on or off. A toggle that
    // fails before its timer step leaves it unchanged.
    std::uint64_t generation() const { return services.run->update_timer_generation.load(); }
    bool has_icon() const { return app->tray(std::string(tray_icon_id)) != nullptr; }

    testing::ScopedDataFolder sandbox;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    // A timer's check would find no network; its first wait is held, so none runs.
    testing::FakeHttp offline{testing::answer_failing(HttpFailure{HttpFailure::Kind::Transport, 0, "offline"})};
    Services services{registry, offline.factory(), nullptr, sandbox.data_dir()};
    testing::RecordedSleep sleep{std::chrono::seconds(0)};
    VelmState state;
};

TEST_F(NotifySwitch, OnWritesTheEntryMakesTheIconSavesAndStartsATimer) {
    // The second Prefs member lists announced items. Turning on saves it empty, as the check below
    // shows.
    ASSERT_TRUE(save_prefs(sandbox.data_dir(), Prefs{false, {"notes@2.0.1"}}));
    const std::uint64_t before = generation();

    // Keys other than "on" are ignored, and success answers with a null value.
    EXPECT_EQ(run({{"on", true}, {"extra", "ignored"}}), "value null");
    EXPECT_EQ(startup_entry(), expected_entry());
    EXPECT_TRUE(has_icon());
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{true, {}}));
    EXPECT_EQ(generation(), before + 1);
}

TEST_F(NotifySwitch, OnAgainKeepsTheIconEmptiesAnnouncedAndReplacesTheTimer) {
    ASSERT_EQ(run({{"on", true}}), "value null");
    const auto icon = app->tray(std::string(tray_icon_id));
    ASSERT_TRUE(save_prefs(sandbox.data_dir(), Prefs{true, {"notes@2.0.2"}}));
    const std::uint64_t before = generation();

    EXPECT_EQ(run({{"on", true}}), "value null");
    // The same pointer shows the icon was kept, not recreated.
    EXPECT_EQ(app->tray(std::string(tray_icon_id)), icon);
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{true, {}}));
    EXPECT_EQ(startup_entry(), expected_entry());
    EXPECT_EQ(generation(), before + 1);  // the old timer is stale now
}

TEST_F(NotifySwitch, OnMakesTheFirstCheckTwoSecondsLater) {
    testing::RecordedSleep clock(std::chrono::seconds(2));
    services.sleep_for = clock.function();
    services.http = clock.noting_fetches(offline.factory());

    EXPECT_EQ(run({{"on", true}}), "value null");
    // Once one sleep is being held, exactly one fetch has been noted, at two seconds on the
    // recorded clock.
    EXPECT_TRUE(testing::eventually([&] { return clock.held() == 1; }));
    EXPECT_EQ(clock.fetch_times(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});

    // Same shutdown order as TearDown, applied to this test's own clock; the fixture's sleep is
    // released again in TearDown.
    stop_update_timers(*services.run);
    clock.release();
    EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
}

// Turning off clears the announced list, removes icon and entry, and replaces the timer. A second
// off with nothing left to remove still answers null.
TEST_F(NotifySwitch, OffUndoesEverythingAndWorksWithoutAnIcon) {
    ASSERT_EQ(run({{"on", true}}), "value null");
    ASSERT_TRUE(save_prefs(sandbox.data_dir(), Prefs{true, {"tasks@1.0"}}));
    std::uint64_t before = generation();

    EXPECT_EQ(run({{"on", false}}), "value null");
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{false, {}}));
    EXPECT_FALSE(has_icon());
    EXPECT_EQ(startup_entry(), std::nullopt);
    EXPECT_EQ(generation(), before + 1);

    // Once more, with no icon and no entry left.
    before = generation();
    EXPECT_EQ(run({{"on", false}}), "value null");
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{false, {}}));
    EXPECT_EQ(generation(), before + 1);
}

// Turning on writes the entry before making the tray icon. When the icon fails, the entry is
// removed again, and prefs and timer are never reached. The tray's error text becomes the answer
// unchanged.
TEST_F(NotifySwitch, OnWithAFailingTrayTakesTheEntryAwayAndLeavesPrefsAlone) {
    ASSERT_TRUE(save_prefs(sandbox.data_dir(), Prefs{false, {"notes@2.0.1"}}));
    const std::string prefs_before = testing::read_whole_file(prefs_path(sandbox.data_dir()));
    app->fail_create_tray = "No tray host is running.";
    const std::uint64_t before = generation();

    EXPECT_EQ(run({{"on", true}}), "error No tray host is running.");
    EXPECT_EQ(startup_entry(), std::nullopt);
    EXPECT_FALSE(has_icon());
    EXPECT_EQ(testing::read_whole_file(prefs_path(sandbox.data_dir())), prefs_before);
    EXPECT_EQ(generation(), before);
}

// The entry is the first step, so its failure leaves no icon and no prefs file. The answer ends
// with the registry's error number.
TEST_F(NotifySwitch, OnWithAFailingStartupEntryChangesNothing) {
    registry->fail_writes(RegistryRoot::CurrentUser, run_key_path, registry_code::access_denied);
    const std::string answer = run({{"on", true}});
    EXPECT_TRUE(answer.starts_with("error ") && answer.ends_with("(os error 5)")) << answer;
    EXPECT_FALSE(has_icon());
    EXPECT_FALSE(fs::exists(prefs_path(sandbox.data_dir())));
}

// With prefs.json.tmp taken by a folder, turning off fails at its first step, the save. Icon,
// entry and timer are untouched.
TEST_F(NotifySwitch, AFailedSaveStopsEitherWayAtThatStep) {
    // A folder where the temporary file would be written makes every save fail.
    ASSERT_EQ(run({{"on", true}}), "value null");
    ASSERT_TRUE(save_prefs(sandbox.data_dir(), Prefs{true, {"notes@2.0.1"}}));
    fs::create_directories(fs::path(prefs_path(sandbox.data_dir())).replace_extension("json.tmp"));
    const std::uint64_t before = generation();

    const std::string off = run({{"on", false}});
    EXPECT_TRUE(off.starts_with("error ")) << off;
    EXPECT_TRUE(has_icon());
    EXPECT_EQ(startup_entry(), expected_entry());
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{true, {"notes@2.0.1"}}));
    EXPECT_EQ(generation(), before);  // the timer runs on

    // With the icon removed, turning on makes entry and icon again before reaching the failing
    // save, so it returns the same error and starts no timer.
    app->remove_tray_icon(std::string(tray_icon_id));
    const std::string on = run({{"on", true}});
    EXPECT_EQ(on, off);       // the same write error
    EXPECT_TRUE(has_icon());  // entry and icon stay, but no new timer
    EXPECT_EQ(startup_entry(), expected_entry());
    EXPECT_EQ(generation(), before);
}

// Turning off saves prefs, removes the icon and replaces the timer before removing the entry. When
// that last step fails, the earlier steps stay done.
TEST_F(NotifySwitch, OffWithAFailingEntryRemovalKeepsWhatItDidBefore) {
    ASSERT_EQ(run({{"on", true}}), "value null");
    registry->fail_writes(RegistryRoot::CurrentUser, run_key_path, registry_code::access_denied);
    const std::uint64_t before = generation();

    const std::string answer = run({{"on", false}});
    EXPECT_TRUE(answer.starts_with("error ") && answer.ends_with("(os error 5)")) << answer;
    EXPECT_EQ(load_prefs(sandbox.data_dir()), (Prefs{false, {}}));
    EXPECT_FALSE(has_icon());
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(startup_entry(), expected_entry());
}

// Argument checks come before any step, so neither icon nor prefs file appears.
TEST_F(NotifySwitch, AnArgumentThatIsNoBooleanGetsTheShellsText) {
    EXPECT_EQ(run({{"on", "true"}}), R"(error The argument "on" of the command "set_notify" must be true or false.)");
    EXPECT_EQ(run(nlohmann::json::object()), R"(error The command "set_notify" needs the argument "on".)");
    EXPECT_FALSE(has_icon());
    EXPECT_FALSE(fs::exists(prefs_path(sandbox.data_dir())));
}

TEST_F(NotifySwitch, OverlappingTogglesRunInTheOrderOfTheCalls) {
    // Quick toggles, sent without waiting for answers as the page does: the
    // last one decides, whichever job thread happens to run first.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<testing::RecordedCall> calls;
        for (int toggle = 0; toggle < 6; ++toggle) {
            // Six alternating values per round; round 0 starts with on, and the last toggle is (5
            // + round) % 2 == 0.
            calls.push_back(testing::make_call("set_notify", {{"on", (toggle + round) % 2 == 0}}));
            EXPECT_TRUE(dispatch_command(app, services, state, calls.back().call));
        }
        // Every call succeeds, and the final state matches the last call only if the jobs ran in
        // call order.
        for (const auto& call : calls) EXPECT_EQ(call.wait_for_answer(), "value null");
        const bool last_on = (5 + round) % 2 == 0;
        EXPECT_EQ(load_prefs(sandbox.data_dir()).notify, last_on);
        EXPECT_EQ(has_icon(), last_on);
        EXPECT_EQ(startup_entry().has_value(), last_on);
    }
}

}  // namespace
}  // namespace velm
