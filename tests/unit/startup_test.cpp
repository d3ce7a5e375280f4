/*
 * Tests how the program starts. start_mode_from picks a background or window start from the
 * arguments. setup_app shows the window and, when prefs turn notifications on, rewrites the login
 * entry in the registry and starts an update timer. on_run_event decides whether an exit request
 * is refused, and it holds requests made while a notify switch is under way, posting them to the
 * app again once the switch ends. The fixture gives each test a data folder, a MemoryRegistry and
 * a RecordedSleep. TearDown stops the timers, releases the sleep and then waits for the threads,
 * so none outlives the test.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "background/autostart.h"
#include "background/update_timer.h"
#include "catalog/prefs.h"
#include "common/text.h"
#include "platform/current_executable.h"
#include "shell/main_window.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_http_client.h"
#include "support/memory_registry.h"
#include "support/recorded_sleep.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using testing::FakeApp;
using testing::MemoryRegistry;
using testing::ScopedDataFolder;

// Only an argument equal byte for byte to --background counts, in any position including the
// first. A case change, a single dash, a value suffix, a leading space, a prefix or an embedded
// NUL all give a window start.
TEST(StartMode, OnlyTheWholeFlagInAnyPositionStartsInTheBackground) {
    const struct {
        std::vector<std::string> arguments;
        StartMode expected;
    } cases[] = {
        {{"/usr/bin/quor-velm"}, StartMode::Window},
        {{"/usr/bin/quor-velm", "--background"}, StartMode::Background},
        {{"/usr/bin/quor-velm", "x", "--background", "y"}, StartMode::Background},
        {{"--background"}, StartMode::Background},  // the program's own path counts too
        {{"/usr/bin/quor-velm", "--Background"}, StartMode::Window},
        {{"/usr/bin/quor-velm", "-background"}, StartMode::Window},
        {{"/usr/bin/quor-velm", "--background=1"}, StartMode::Window},
        {{"/usr/bin/quor-velm", " --background"}, StartMode::Window},
        {{"/usr/bin/quor-velm", "x--background"}, StartMode::Window},
        {{"/usr/bin/quor-velm", std::string("--background\0", 13)}, StartMode::Window},
    };
    for (const auto& test_case : cases) {
        std::string shown;
        // Each argument is wrapped in brackets for the trace, so leading spaces stay visible in a
        // failure message.
        for (const auto& argument : test_case.arguments) shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        EXPECT_EQ(start_mode_from(test_case.arguments), test_case.expected);
    }
}

class StartupTest : public ::testing::Test {
protected:
    // services is declared before sleep, so sleep isn't built yet when services is initialized;
    // the function is therefore assigned here instead.
    void SetUp() override { services.sleep_for = sleep.function(); }
    void TearDown() override {
        // Timers are stopped before the sleep is released, so a thread freed from its held wait
        // finds its timer already stopped. The wait then requires every thread to end within the
        // limit.
        stop_update_timers(*services.run);
        sleep.release();
        EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
    }

    // The prefs carry notify and an empty second field. An ASSERT inside this void helper ends
    // only the helper, not the calling test.
    void write_notify(bool on) { ASSERT_TRUE(save_prefs(data.data_dir(), Prefs{on, {}}).ok()); }

    // Reads the login entry where the program stores it. A missing key and a missing value both
    // give nullopt.
    std::optional<RegistryValue> run_value() const {
        auto key = registry->open_key(RegistryRoot::CurrentUser, run_key_path, KeyAccess::Read);
        if (!key.ok()) return std::nullopt;
        auto value = key.value()->query_value(autostart_value_name());
        if (!value.ok()) return std::nullopt;
        return value.value();
    }

    ScopedDataFolder data;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    // No fetch factory is given, since the held sleep keeps every timer from reaching a check.
    Services services{registry, nullptr, show_main_window, data.data_dir()};
    // Every timer's first wait is held, so no check runs.
    testing::RecordedSleep sleep{std::chrono::seconds(0)};
};

TEST_F(StartupTest, WithNotificationsOffEveryStartShowsTheWindowAndNothingElse) {
    enum class PrefsFile { Missing, NotifyOff, Unreadable };
    const struct {
        const char* name;
        PrefsFile prefs;
        StartMode mode;
    } cases[] = {
        {"no prefs.json", PrefsFile::Missing, StartMode::Window},
        {"no prefs.json, background start", PrefsFile::Missing, StartMode::Background},
        {"notify off, background start", PrefsFile::NotifyOff, StartMode::Background},
        {"prefs.json not JSON", PrefsFile::Unreadable, StartMode::Background},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Cases share the fixture's services. A new app makes the window count start from zero,
        // and removing prefs.json keeps an earlier case's file from carrying over.
        app = std::make_shared<FakeApp>();
        std::filesystem::remove(prefs_path(data.data_dir()));
        if (test_case.prefs == PrefsFile::NotifyOff) write_notify(false);
        if (test_case.prefs == PrefsFile::Unreadable)
            testing::write_whole_file(prefs_path(data.data_dir()), "{\"notify\": tru");
        // The generation goes up by one for each timer started, so comparing it before and after
        // shows whether setup_app started one.
        const std::uint64_t generation = services.run->update_timer_generation.load();

        setup_app(app, services, test_case.mode);

        EXPECT_EQ(app->created_windows().size(), 1u);
        EXPECT_EQ(app->tray("velm"), nullptr);
        EXPECT_FALSE(run_value().has_value());
        EXPECT_EQ(services.run->update_timer_generation.load(), generation) << "no timer was started";
    }
}

TEST_F(StartupTest, WithNotificationsOnTheStartRenewsTheStartupEntryAndStartsTheTimer) {
    write_notify(true);
    const struct {
        const char* name;
        StartMode mode;
        std::size_t windows;
    } cases[] = {
        {"start with a window", StartMode::Window, 1},
        {"start from the login entry", StartMode::Background, 0},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        app = std::make_shared<FakeApp>();
        // A stale entry with another path is planted first, so the check below shows setup_app
        // writes the current executable over an existing value.
        registry->set_string(RegistryRoot::CurrentUser, run_key_path, autostart_value_name(),
                             u"\"/old/place\" --background");
        const std::uint64_t generation = services.run->update_timer_generation.load();

        setup_app(app, services, test_case.mode);

        // A start from the login entry shows no window, and a window start shows one.
        EXPECT_EQ(app->created_windows().size(), test_case.windows);
        EXPECT_EQ(services.run->update_timer_generation.load(), generation + 1) << "one timer was started";
        auto program = current_executable_path();
        EXPECT_TRUE(program.ok());
        if (program.ok()) {
            // The expected value is the quoted program path followed by --background, stored as a
            // string value.
            EXPECT_EQ(run_value(), sz_value(u"\"" + utf8_to_utf16(program.value()) + u"\" --background"));
        }
    }
}

TEST_F(StartupTest, TheFirstCheckComesSixtySecondsAfterALoginStartAndTenAfterAnyOther) {
    write_notify(true);
    // Every fetch fails with a transport error, so the first check ends quickly without any
    // network.
    testing::FakeHttp offline(testing::answer_failing({HttpFailure::Kind::Transport, 0, "offline"}));
    const struct {
        const char* name;
        StartMode mode;
        std::chrono::seconds first_check;
    } cases[] = {
        {"start from the login entry", StartMode::Background, std::chrono::seconds(60)},
        {"start with a window", StartMode::Window, std::chrono::seconds(10)},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Held once the first check is done, so the waits before it can be read.
        testing::RecordedSleep clock(test_case.first_check);
        // This case's own Services records each fetch against the sleeps taken so far, so
        // fetch_times gives the total wait before the first check.
        Services started{registry, clock.noting_fetches(offline.factory()), show_main_window, data.data_dir(),
                         clock.function()};

        setup_app(std::make_shared<FakeApp>(), started, test_case.mode);
        // One held wait means the first check is done and the timer sits in its next wait.
        EXPECT_TRUE(testing::eventually([&] { return clock.held() == 1; }));
        // Exactly one fetch was made: after 60 s for a login start, or after 10 s otherwise.
        EXPECT_EQ(clock.fetch_times(), std::vector<std::chrono::nanoseconds>{test_case.first_check});

        // Same order as TearDown, applied to this case's own run state, which the fixture's
        // TearDown doesn't cover.
        stop_update_timers(*started.run);
        clock.release();
        EXPECT_TRUE(started.run->threads.wait_until_none_run(testing::wait_limit));
    }
}

// Only an exit request without a code, made while notifications are on, is refused. An explicit
// code of 0 or any other value, the Exiting event, notify off or a missing prefs.json all let the
// exit through.
TEST_F(StartupTest, ClosingTheLastWindowEndsTheProcessOnlyWithNotificationsOff) {
    enum class PrefsFile { Missing, NotifyOff, NotifyOn };
    const struct {
        const char* name;
        PrefsFile prefs;
        RunEvent event;
        bool refused;
    } cases[] = {
        {"last window closed, notify on", PrefsFile::NotifyOn, {RunEvent::Kind::ExitRequested, std::nullopt}, true},
        {"last window closed, notify off", PrefsFile::NotifyOff, {RunEvent::Kind::ExitRequested, std::nullopt}, false},
        {"last window closed, no prefs.json", PrefsFile::Missing, {RunEvent::Kind::ExitRequested, std::nullopt}, false},
        {"quit with code 0, notify on", PrefsFile::NotifyOn, {RunEvent::Kind::ExitRequested, 0}, false},
        {"exit with another code, notify on", PrefsFile::NotifyOn, {RunEvent::Kind::ExitRequested, 3}, false},
        {"the loop is ending", PrefsFile::NotifyOn, {RunEvent::Kind::Exiting, std::nullopt}, false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::filesystem::remove(prefs_path(data.data_dir()));
        if (test_case.prefs != PrefsFile::Missing) write_notify(test_case.prefs == PrefsFile::NotifyOn);
        // on_run_event writes its decision into the event it is given, so a copy is taken from the
        // const case.
        RunEvent event = test_case.event;
        on_run_event(app, services, event);
        EXPECT_EQ(event.exit_refused, test_case.refused);
    }
}

TEST_F(StartupTest, TheCloseRuleReadsTheSettingAtTheMomentOfTheClose) {
    write_notify(true);
    setup_app(app, services, StartMode::Window);
    // The decision follows the file at the moment of the close, not what setup_app read at the
    // start.
    write_notify(false);  // the page switched notifications off since the start
    RunEvent event{RunEvent::Kind::ExitRequested, std::nullopt};
    on_run_event(app, services, event);
    EXPECT_FALSE(event.exit_refused);
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// While a TurnLine::Place is held in notify_switches, an exit request is refused and not yet
// forwarded. Releasing the place posts the request again with its original code, and that request
// is then decided on the prefs the switch left.
TEST_F(StartupTest, AnExitRequestWaitsForTheNotifySwitchUnderWay) {
    const struct {
        const char* name;
        std::optional<int> code;
        bool notify_after_switch;
        bool refused_after_switch;
    } cases[] = {
        {"last window closed while switching on", std::nullopt, true, true},
        {"last window closed while switching off", std::nullopt, false, false},
        {"quit while switching on", 0, true, false},
        {"the self-update's exit while switching off", 0, false, false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        app = std::make_shared<FakeApp>();
        // Prefs start opposite to what the switch will leave, so a decision made before the switch
        // ended would come out wrong.
        write_notify(!test_case.notify_after_switch);
        auto switching = std::make_unique<TurnLine::Place>(services.run->notify_switches);

        RunEvent event{RunEvent::Kind::ExitRequested, test_case.code};
        on_run_event(app, services, event);
        EXPECT_TRUE(event.exit_refused) << "the request waits";
        EXPECT_TRUE(app->exit_requests().empty());

        write_notify(test_case.notify_after_switch);  // what the switch did
        // Dropping the place ends the switch, which posts the held exit request to the app.
        switching.reset();
        // Asked again once the switch is done, and then decided on what it left.
        EXPECT_EQ(app->exit_requests(), std::vector<std::optional<int>>{test_case.code});
        RunEvent again{RunEvent::Kind::ExitRequested, test_case.code};
        on_run_event(app, services, again);
        EXPECT_EQ(again.exit_refused, test_case.refused_after_switch);
    }
}

// A request waits only for places taken before it. Releasing the earlier place posts it although a
// later place is still held, and releasing the later one posts nothing more.
TEST_F(StartupTest, AnExitRequestWaitsOnlyForTheSwitchesAlreadyUnderWay) {
    write_notify(false);
    auto earlier = std::make_unique<TurnLine::Place>(services.run->notify_switches);
    RunEvent event{RunEvent::Kind::ExitRequested, 0};
    on_run_event(app, services, event);
    EXPECT_TRUE(event.exit_refused);

    auto later = std::make_unique<TurnLine::Place>(services.run->notify_switches);
    earlier.reset();
    EXPECT_EQ(app->exit_requests(), std::vector<std::optional<int>>{0});
    later.reset();
    // Still one request, so it wasn't posted a second time.
    EXPECT_EQ(app->exit_requests().size(), 1u);
}

}  // namespace
}  // namespace velm
