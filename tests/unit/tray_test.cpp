/*
 * Tests create_tray and the handlers it gives the tray icon: the created icon's spec, failures
 * that leave no icon, two races around creation, and what each mouse event and menu id does. Tests
 * call spec().on_icon_event and on_menu_event on the fake icon directly and watch the effects
 * through the fixture's show_main_window counter, the FakeApp's records of opened files,
 * notifications and exit requests, and the run state's update timer generation. Work done off the
 * handler's thread is awaited with eventually, and the fixture's TearDown waits until every tray
 * thread has ended before the files and fakes go away.
 */
#include "background/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "background/tray_menu.h"
#include "background/update_timer.h"
#include "support/eventually.h"
#include "support/fake_http_client.h"
#include "support/recorded_sleep.h"
#include "tray_fixture.h"

namespace velm {
namespace {

using testing::CatalogApp;
using testing::eventually;
using testing::FakeApp;
using testing::FakeTrayIcon;

const CatalogApp alpha{"a", "Alpha"};

class TrayTest : public testing::TrayFixture {
protected:
    void SetUp() override {
        // The window callback only counts, and checks that the handle it gets is the fixture's
        // app, so the handlers pass on the same shell that created them.
        services.show_main_window = [this](const AppHandle& shown) {
            EXPECT_EQ(shown.get(), app.get());
            ++windows_shown;
        };
    }

    std::shared_ptr<FakeTrayIcon> created_icon() {
        // Answers the fake icon named "velm", or null when creation made none.
        EXPECT_TRUE(create_tray(app, services).ok());
        return app->tray("velm");
    }

    // Atomic, so reads on the test thread don't race a handler thread that shows the window.
    std::atomic<int> windows_shown = 0;
};

// ---- creating the icon ----

TEST_F(TrayTest, CreatesTheVelmIconWithItsMenuHandlersAndImageAndStoresTheMenuKey) {
    write_catalog({alpha});
    install(alpha);
    // A 2×1 image with four bytes per pixel, eight bytes in all; the spec must carry the same
    // width and bytes.
    app->icon = RgbaImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The stale key must be replaced by the key of the menu that creation built, "a=Alpha".
    set_stored_key("stale");

    auto icon = created_icon();
    ASSERT_NE(icon, nullptr);
    const TrayIconSpec& spec = icon->spec();
    EXPECT_EQ(spec.id, "velm");
    EXPECT_EQ(spec.tooltip, "quor Velm");
    ASSERT_TRUE(spec.image.has_value());
    EXPECT_EQ(spec.image->width, 2u);
    EXPECT_EQ(spec.image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Left clicks are left to on_icon_event, which shows the window on a left release (tested
    // below), so the menu does not open on a left click.
    EXPECT_FALSE(spec.menu_on_left_click);
    EXPECT_TRUE(spec.on_menu_event);
    EXPECT_TRUE(spec.on_icon_event);
    EXPECT_EQ(items_of(icon->menu()), (std::vector<std::string>{"open|Open quor Velm", "-", "launch:a|Open Alpha", "-",
                                                                "check|Check for updates now", "quit|Quit"}));
    EXPECT_EQ(stored_key(), "a=Alpha");
}

TEST_F(TrayTest, WithoutCachedListTheMenuHasNoAppItemsAndTheStoredKeyIsEmpty) {
    // Creation stores the key of its own menu even when that is "", rather than keeping the
    // previous one.
    set_stored_key("a=Alpha");
    auto icon = created_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(items_of(icon->menu()), bare_menu());
    EXPECT_EQ(stored_key(), "");
}

TEST_F(TrayTest, AnExistingIconIsLeftAsItIs) {
    auto first = created_icon();
    write_catalog({alpha});
    install(alpha);
    set_stored_key("kept");
    // A second create_tray must not build a menu at all: if it did, this failure would make it
    // fail and the key would change.
    app->fail_create_menu = "no menu should be built";

    EXPECT_TRUE(create_tray(app, services).ok());
    EXPECT_EQ(app->tray("velm"), first);
    EXPECT_EQ(items_of(first->menu()), bare_menu());
    EXPECT_EQ(stored_key(), "kept");
}

TEST_F(TrayTest, AFailureAnswersItsTextAndLeavesNoIconAndTheKeyAsItWas) {
    struct Case {
        const char* label;
        std::optional<std::string> fail_create_menu, fail_create_item, fail_append, fail_create_tray;
        bool has_window_icon;
        std::string error;
    };
    const Case cases[] = {
        {"menu refused", "menu refused", std::nullopt, std::nullopt, std::nullopt, true, "menu refused"},
        {"item refused", std::nullopt, "item refused", std::nullopt, std::nullopt, true, "item refused"},
        {"append refused", std::nullopt, std::nullopt, "append refused", std::nullopt, true, "append refused"},
        {"no window icon", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         "Velm has no icon to show in the tray."},
        {"icon refused", std::nullopt, std::nullopt, std::nullopt, "icon refused", true, "icon refused"},
    };
    write_catalog({alpha});
    install(alpha);
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        set_stored_key("kept");
        // A fresh FakeApp per case, so no icon is left over from an earlier case.
        app = std::make_shared<FakeApp>();
        app->fail_create_menu = test_case.fail_create_menu;
        app->fail_create_item = test_case.fail_create_item;
        app->fail_append = test_case.fail_append;
        app->fail_create_tray = test_case.fail_create_tray;
        // Without a window icon creation fails with its own fixed text, though every shell call
        // would succeed.
        if (!test_case.has_window_icon) app->icon.reset();

        Status created = create_tray(app, services);
        EXPECT_FALSE(created.ok());
        if (!created.ok()) {
            EXPECT_EQ(created.error(), test_case.error);
        }
        EXPECT_EQ(app->tray("velm"), nullptr);
        // The key set to "kept" survives every failure, the refused icon included, so it is stored
        // only once the icon exists.
        EXPECT_EQ(stored_key(), "kept");
    }
}

// A shell that, while it creates the first icon, lets a second create_tray
// start on another thread: without a lock across the look and the creation,
// that second call would find no icon and create one too.
class RacingApp : public FakeApp {
public:
    // Runs inside the first create_tray_icon call, before the fake icon exists.
    std::function<void()> during_first_creation;
    // Counts every creation request; 1 at the end means the second create_tray never reached the
    // shell.
    std::atomic<int> creations = 0;

    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override {
        // fetch_add answers the old count, so only the call that saw 0 runs the hook.
        if (creations.fetch_add(1) == 0 && during_first_creation) during_first_creation();
        return FakeApp::create_tray_icon(std::move(spec));
    }
};

TEST_F(TrayTest, TwoCreationsAtOnceLeaveOneIconAndBothSucceed) {
    auto racing = std::make_shared<RacingApp>();
    app = racing;
    std::optional<Status> second_answer;
    std::thread second;
    // The hook starts the second create_tray while the first is still inside its shell call, then
    // waits until that thread has finished or is blocked.
    racing->during_first_creation = [&] {
        std::atomic<pid_t> second_id = 0;
        std::atomic<bool> second_done = false;
        second = std::thread([&] {
            // second_id stays 0 until the thread has recorded itself, so thread_is_blocked is
            // never asked about an unset id.
            second_id = testing::this_thread_id();
            second_answer = create_tray(app, services);
            second_done = true;
        });
        // The second call is either held back (blocked on a lock) or, with
        // nothing to hold it, has already made its own icon.
        EXPECT_TRUE(eventually([&] {
            return second_done.load() || (second_id.load() != 0 && testing::thread_is_blocked(second_id.load()));
        }));
    };

    std::thread first([&] { EXPECT_TRUE(create_tray(app, services).ok()); });
    first.join();
    second.join();
    ASSERT_TRUE(second_answer.has_value());
    EXPECT_TRUE(second_answer->ok());
    // Both calls succeed but only one icon is made: the second waited and then found the first
    // one's icon.
    EXPECT_EQ(racing->creations.load(), 1);
    EXPECT_NE(app->tray("velm"), nullptr);
}

// A shell that, as the real one does while the icon waits for the desktop's
// tray, keeps the icon from the start and serves other calls meanwhile.
class ServingApp : public FakeApp {
public:
    // Run once, still inside the shell call after the fake icon exists; std::exchange clears it
    // first, so no later creation runs it again.
    std::function<void()> while_creating;

    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override {
        auto made = FakeApp::create_tray_icon(std::move(spec));
        if (made && while_creating) std::exchange(while_creating, nullptr)();
        return made;
    }
};

TEST_F(TrayTest, ARefreshWhileTheIconIsMadeStoresTheKeyOfTheMenuItSetLast) {
    auto serving = std::make_shared<ServingApp>();
    app = serving;
    // Alpha is listed but not yet installed, so the menu create_tray builds is bare and its key
    // "".
    write_catalog({alpha});
    std::thread refresh;
    std::atomic<pid_t> refresh_id = 0;
    std::atomic<bool> refreshed = false;
    // Installed after the creation built its menu: the refresh finds the new icon and gives it Alpha's item.
    serving->while_creating = [&] {
        // Installing now makes the refresh's key "a=Alpha", different from the creation's "".
        install(alpha);
        refresh = std::thread([&] {
            refresh_id = testing::this_thread_id();
            refresh_tray_menu(app, services);
            refreshed = true;
        });
        // Either it is held back until the creation has stored its key, or it has run to its end.
        EXPECT_TRUE(eventually([&] {
            return refreshed.load() || (refresh_id.load() != 0 && testing::thread_is_blocked(refresh_id.load()));
        }));
    };
    ASSERT_TRUE(create_tray(app, services).ok());
    refresh.join();
    auto icon = app->tray("velm");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(items_of(icon->menu()), (std::vector<std::string>{"open|Open quor Velm", "-", "launch:a|Open Alpha", "-",
                                                                "check|Check for updates now", "quit|Quit"}));
    EXPECT_EQ(stored_key(), "a=Alpha");

    // Uninstalled again: the next refresh takes the item away.
    std::filesystem::remove(program_file(alpha));
    refresh_tray_menu(app, services);
    EXPECT_EQ(items_of(icon->menu()), bare_menu());
}

// ---- the icon's clicks ----

TEST_F(TrayTest, OnlyTheLeftButtonsReleaseShowsTheWindow) {
    using Kind = TrayIconEvent::Kind;
    // Only a Click of the left button in the Up state shows the window; the other kinds carry the
    // same left/up fields and show nothing, so the kind is checked as well.
    struct Case {
        const char* label;
        TrayIconEvent event;
        int shown;
    };
    const Case cases[] = {
        {"left release", {Kind::Click, MouseButton::Left, ButtonState::Up}, 1},
        {"left press", {Kind::Click, MouseButton::Left, ButtonState::Down}, 0},
        {"right release", {Kind::Click, MouseButton::Right, ButtonState::Up}, 0},
        {"right press", {Kind::Click, MouseButton::Right, ButtonState::Down}, 0},
        {"middle release", {Kind::Click, MouseButton::Middle, ButtonState::Up}, 0},
        {"left double click", {Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, 0},
        {"pointer enters", {Kind::Enter, MouseButton::Left, ButtonState::Up}, 0},
        {"pointer moves", {Kind::Move, MouseButton::Left, ButtonState::Up}, 0},
        {"pointer leaves", {Kind::Leave, MouseButton::Left, ButtonState::Up}, 0},
    };
    auto icon = created_icon();
    ASSERT_NE(icon, nullptr);
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        windows_shown = 0;
        icon->spec().on_icon_event(*icon, test_case.event);
        EXPECT_EQ(windows_shown.load(), test_case.shown);
    }
    // No mouse event asks the shell to exit.
    EXPECT_TRUE(app->exit_requests().empty());
}

// ---- the menu's items ----

TEST_F(TrayTest, OpenShowsTheWindowOncePerChoice) {
    auto icon = created_icon();
    // Each choice shows the window once; repeats are not merged.
    icon->spec().on_menu_event("open");
    EXPECT_EQ(windows_shown.load(), 1);
    icon->spec().on_menu_event("open");
    EXPECT_EQ(windows_shown.load(), 2);
}

TEST_F(TrayTest, QuitStopsTheUpdateTimerAndAsksToExitWithCodeZero) {
    // Every HTTP request fails, and a zero-second RecordedSleep holds each wait until release.
    testing::FakeHttp offline(testing::answer_failing({HttpFailure::Kind::Transport, 0, "no route to host"}));
    services.http = offline.factory();
    // The timer's first wait is held until the choice is made.
    testing::RecordedSleep sleep(std::chrono::seconds(0));
    services.sleep_for = sleep.function();
    auto icon = created_icon();
    start_update_timer(app, services, 3600);
    // Waits until the timer thread is inside its first sleep, so Quit comes before any check.
    ASSERT_TRUE(eventually([&] { return sleep.held() == 1; }));
    const auto generation = services.run->update_timer_generation.load();

    // Quit bumps the timer generation by exactly one, asks to exit with code 0 and shows no
    // window.
    icon->spec().on_menu_event("quit");
    EXPECT_EQ(services.run->update_timer_generation.load(), generation + 1);
    EXPECT_EQ(app->exit_requests(), (std::vector<std::optional<int>>{0}));
    EXPECT_EQ(windows_shown.load(), 0);

    // The timer ends at its next look, without a check.
    sleep.release();
    EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit));
    // After release the timer sees the new generation and ends: one wait, no request.
    EXPECT_EQ(sleep.waits().size(), 1u);
    EXPECT_TRUE(offline.requests().empty());
}

TEST_F(TrayTest, AnAppItemOpensTheInstalledProgramOnAThreadOfItsOwn) {
    write_catalog({alpha});
    const auto program = install(alpha);
    auto icon = created_icon();
    const auto handler_thread = std::this_thread::get_id();
    std::atomic<bool> opened_elsewhere = false;
    // Records whether the opener runs on a thread other than the handler's.
    app->on_open = [&](const std::string&) { opened_elsewhere = std::this_thread::get_id() != handler_thread; };

    icon->spec().on_menu_event("launch:a");
    ASSERT_TRUE(eventually([&] { return !app->opened().empty(); }));
    // The opened file is the same program path the fixture wrote into Alpha's DisplayIcon value.
    EXPECT_EQ(app->opened_files(), std::vector<std::string>{program.string()});
    EXPECT_TRUE(opened_elsewhere.load());
    EXPECT_TRUE(app->notifications().empty());
}

TEST_F(TrayTest, AnAppItemThatCannotOpenSaysWhyInAToast) {
    enum class Fault { NoCachedList, UnknownId, ProgramDeleted, OpenerRefuses };
    struct Case {
        const char* label;
        Fault fault;
        std::string item;
        std::string body;
    };
    // Each fault gives exactly one toast with this title and its own body.
    const Case cases[] = {
        {"no cached app list", Fault::NoCachedList, "launch:a",
         "Velm has no app list yet. Open Velm once while online."},
        {"the id is not in the cached list", Fault::UnknownId, "launch:zzz", "Unknown app."},
        {"the program file was deleted after the menu was built", Fault::ProgramDeleted, "launch:a",
         "Velm can't find the program to open. Try reinstalling it."},
        {"the desktop refuses to open it", Fault::OpenerRefuses, "launch:a",
         "Couldn't open it: no handler for .exe files"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        app = std::make_shared<FakeApp>();
        // Written again each time, since earlier cases remove the list or the program.
        write_catalog({alpha});
        install(alpha);
        // The icon is made before the fault, so the menu still lists Alpha and the fault shows
        // only when the item is chosen.
        auto icon = created_icon();
        switch (test_case.fault) {
            case Fault::NoCachedList: remove_catalog(); break;
            case Fault::UnknownId: break;
            case Fault::ProgramDeleted: std::filesystem::remove(program_file(alpha)); break;
            case Fault::OpenerRefuses: app->fail_open = "no handler for .exe files"; break;
        }

        icon->spec().on_menu_event(test_case.item);
        EXPECT_TRUE(eventually([&] { return !app->notifications().empty(); }));
        const auto shown = app->notifications();
        EXPECT_EQ(shown.size(), 1u);
        if (shown.size() == 1) {
            EXPECT_EQ(shown[0].title, "Couldn't open the app");
            EXPECT_EQ(shown[0].body, test_case.body);
            // Its click brings up the window, on the main thread.
            EXPECT_TRUE(shown[0].on_click);
            if (shown[0].on_click) shown[0].on_click();
            // The click does not show the window itself: the count stays 0 until the posted tasks
            // run, so the show is posted to the main thread.
            EXPECT_EQ(windows_shown.load(), 0);
            app->run_posted_tasks();
            EXPECT_EQ(windows_shown.load(), 1);
        }
        windows_shown = 0;
    }
}

TEST_F(TrayTest, EachCheckRunsAManualUpdateCheckOnAThreadOfItsOwn) {
    testing::FakeHttp offline(testing::answer_failing({HttpFailure::Kind::Transport, 0, "no route to host"}));
    const auto handler_thread = std::this_thread::get_id();
    std::atomic<int> fetches_elsewhere = 0;
    // Wraps the fake's factory to count the fetches made off the handler's thread.
    services.http = [&] {
        if (std::this_thread::get_id() != handler_thread) ++fetches_elsewhere;
        return offline.factory()();
    };
    auto icon = created_icon();

    // Two quick choices: two checks, each with its own answer. A manual check
    // answers even when it reaches nothing, which a timer's check would not.
    icon->spec().on_menu_event("check");
    icon->spec().on_menu_event("check");
    ASSERT_TRUE(eventually([&] { return app->notifications().size() == 2; }));
    for (const auto& shown : app->notifications()) EXPECT_EQ(shown.title, "Couldn't check for updates");
    // Both checks fetched on other threads, each with its own request, so two quick choices are
    // not merged.
    EXPECT_EQ(fetches_elsewhere.load(), 2);
    EXPECT_EQ(offline.requests().size(), 2u);
}

TEST_F(TrayTest, IdsOutsideTheMenusOwnAreIgnored) {
    write_catalog({alpha});
    install(alpha);
    auto icon = created_icon();
    const auto generation = services.run->update_timer_generation.load();
    // Near misses: wrong case, no suffix, an empty id, extra whitespace; none may open, notify,
    // show, quit or touch the timer.
    for (const char* id : {"launch:", "QUIT", "Open", "Check", "", "launch", "LAUNCH:a", "open ", "quit\n"}) {
        SCOPED_TRACE(id);
        icon->spec().on_menu_event(id);
    }
    // A real choice afterwards, so that anything the ignored ids had started has had its turn.
    icon->spec().on_menu_event("launch:a");
    ASSERT_TRUE(eventually([&] { return !app->opened().empty(); }));
    EXPECT_EQ(app->opened().size(), 1u);
    EXPECT_TRUE(app->notifications().empty());  // "launch:" alone would have said "Unknown app."
    EXPECT_EQ(windows_shown.load(), 0);
    EXPECT_TRUE(app->exit_requests().empty());
    // An unchanged generation shows that none of them stopped the timer as Quit does.
    EXPECT_EQ(services.run->update_timer_generation.load(), generation);
}

TEST_F(TrayTest, AfterNotificationsWentOffAndOnTheNewIconsItemsActOnce) {
    created_icon();
    // Removing and creating again must give handlers that act once each, not once for every icon
    // ever made.
    app->remove_tray_icon("velm");
    auto icon = created_icon();
    ASSERT_NE(icon, nullptr);
    icon->spec().on_menu_event("open");
    EXPECT_EQ(windows_shown.load(), 1);
    icon->spec().on_icon_event(*icon, {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    EXPECT_EQ(windows_shown.load(), 2);
}

TEST_F(TrayTest, TheIconsHandlersDoNotKeepTheShellAlive) {
    std::weak_ptr<FakeApp> watched = app;
    created_icon();
    // The test drops its only strong reference; the FakeApp must then be destroyed, so nothing
    // create_tray stored, such as the handlers, holds it strongly.
    app.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace velm
