/*
 * Tests show_main_window and on_second_instance against a FakeApp that records window calls and
 * created windows. When a window exists, show, unminimize and focus are called in that order, each
 * even after an earlier step failed, and nothing is written to stderr. Without a window, one
 * window labelled "main" is created with fixed page, title, size and minimum size. A failed
 * creation writes one stderr line per call, and the next call tries again. Each test gets a fresh
 * FakeApp from the fixture.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

namespace velm {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// Each optional holds the error text the fake window returns for that step; nullopt lets the step
// succeed.
struct ExistingWindowCase {
    const char* name;
    std::optional<std::string> fail_show;
    std::optional<std::string> fail_unminimize;
    std::optional<std::string> fail_focus;
};

class ShowMainWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

TEST_F(ShowMainWindowTest, ExistingWindowIsShownRestoredAndFocusedWhateverEachStepAnswers) {
    const ExistingWindowCase cases[] = {
        {"all succeed", std::nullopt, std::nullopt, std::nullopt},
        {"show fails", "no show", std::nullopt, std::nullopt},
        {"restore fails", std::nullopt, "no restore", std::nullopt},
        {"all fail", "no show", "no restore", "no focus"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto window = std::make_shared<FakeWindow>();
        window->fail_show = test_case.fail_show;
        window->fail_unminimize = test_case.fail_unminimize;
        window->fail_focus = test_case.fail_focus;
        // Installing a window before the call makes show_main_window take the existing-window
        // path.
        app->window = window;

        ::testing::internal::CaptureStderr();
        show_main_window(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
        // No window is created when one already exists, even if every step on it failed.
        EXPECT_TRUE(app->created_windows().empty());
    }
}

TEST_F(ShowMainWindowTest, WithoutWindowCreatesTheMainWindow) {
    show_main_window(app);
    auto created = app->created_windows();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].label, "main");
    EXPECT_EQ(created[0].page, "index.html");
    EXPECT_EQ(created[0].title, "quor Velm");
    EXPECT_EQ(created[0].width, 560);
    EXPECT_EQ(created[0].height, 760);
    EXPECT_EQ(created[0].min_width, 420);
    EXPECT_EQ(created[0].min_height, 480);
    ASSERT_TRUE(app->window);
    EXPECT_TRUE(app->window->calls.empty());  // a new window is not shown, restored or focused again
}

TEST_F(ShowMainWindowTest, FailedCreationWritesOneLinePerAttemptAndTheNextCallTriesAgain) {
    app->fail_create_window = "the web view could not start";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ::testing::internal::CaptureStderr();
        show_main_window(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quor Velm: couldn't open the window: the web view could not start\n");
        // created_windows counts failed attempts too: one after the first call, two after the
        // second.
        EXPECT_EQ(app->created_windows().size(), static_cast<std::size_t>(attempt));
    }
    // The window is cleared along with the failure so the third call creates a window again,
    // bringing the count to three.
    app->window.reset();
    app->fail_create_window.reset();
    ::testing::internal::CaptureStderr();
    show_main_window(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app->created_windows().size(), 3u);
    EXPECT_TRUE(app->window);
}

TEST_F(ShowMainWindowTest, SecondStartShowsTheWindowAndIgnoresItsData) {
    // Arguments, unreadable bytes and working folder are not used: the first call only creates the
    // window, and the second, with empty data, shows the existing one.
    on_second_instance(app, {"/usr/bin/quor-velm", "--background", "\xff\xfe not text"}, "/nowhere");
    ASSERT_EQ(app->created_windows().size(), 1u);

    on_second_instance(app, {}, "");
    EXPECT_EQ(app->created_windows().size(), 1u);
    EXPECT_EQ(app->window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace velm
