// Desktop notifications through a real notification daemon (dunst, started
// by D-Bus on demand) on a private session bus, and the failure without one.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pango/pango.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/build_config.h"
#include "desktop_harness.h"
#include "platform/linux/desktop_notifier.h"

namespace velm::tray_e2e {
namespace {

using gtk_host::DesktopNotifier;

// Prepends the program name, adds a non-fatal failure naming the first argument when the exit code
// is nonzero, and returns the output regardless. arguments must not be empty, since front() is
// read for the message.
std::string dunstctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"dunstctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    EXPECT_EQ(run_program(argv, &output), 0) << "dunstctl " << arguments.front();
    return output;
}

// Returns -1 when dunstctl fails, a value that never satisfies the waits for at least 1 or exactly
// 0, so they keep polling until the deadline. atoi turns output it cannot read into 0.
int displayed_count() {
    std::string output;
    if (run_program({"dunstctl", "count", "displayed"}, &output) != 0) return -1;
    return std::atoi(output.c_str());
}

// The notifications the daemon has closed, newest first, as (field -> text).
std::vector<std::map<std::string, std::string>> history() {
    // The history list is element 0 of the data array, and each field is an object with a data
    // member. Only string values are kept. at() throws on a missing key, so output of another
    // shape ends the test with an exception.
    const auto json = nlohmann::json::parse(dunstctl({"history"}));
    std::vector<std::map<std::string, std::string>> entries;
    for (const auto& entry : json.at("data").at(0)) {
        std::map<std::string, std::string> fields;
        for (const auto& [name, value] : entry.items())
            if (value.at("data").is_string()) fields[name] = value.at("data").get<std::string>();
        entries.push_back(std::move(fields));
    }
    return entries;
}

// Returns the first match, which is the newest one since history lists newest first. operator[]
// inserts an empty summary into the copy of an entry that has none, so such an entry matches only
// an empty title.
std::optional<std::map<std::string, std::string>> closed_notification_titled(const std::string& title) {
    for (auto& entry : history())
        if (entry["summary"] == title) return entry;
    return std::nullopt;
}

// What the daemon draws: its message is Pango markup.
std::string rendered_text(const std::string& pango_markup) {
    // Parses with no accelerator marker (0) and keeps only the text, dropping the attributes, so
    // comparisons are made against what is drawn. Invalid markup gives a marked error string that
    // no expectation matches.
    gchar* text = nullptr;
    GError* error = nullptr;
    if (!pango_parse_markup(pango_markup.c_str(), -1, 0, nullptr, &text, nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return "<markup error: " + message + ">";
    }
    std::string result(text);
    g_free(text);
    return result;
}

// Waits until the daemon displays the notification, then closes all and waits until none is
// displayed, so the notification is in the history before the caller reads it. Each ASSERT returns
// only from this helper; the calling test goes on after a failure.
void show_and_close(const NotificationSpec& spec) {
    DesktopNotifier notifier{std::string(config::product_name)};
    const Status shown = notifier.show(spec);
    ASSERT_TRUE(shown.ok()) << shown.error();
    ASSERT_TRUE(pump_until([] { return displayed_count() >= 1; })) << "the daemon never showed it";
    dunstctl({"close-all"});
    ASSERT_TRUE(pump_until([] { return displayed_count() == 0; }));
}

std::string write_icon_file() {
    // Requires XDG_DATA_HOME to be set by the test environment. Every call writes a 16 by 16 RGBA
    // image of one colour to the same file, replacing the previous one.
    const auto path = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "icon.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x3da5ffff);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path.string();
}

// Runs under either daemon configuration: one that reads markup in bodies
// and one that shows bodies as plain text. Either way the person sees the
// texts exactly as the program wrote them.
TEST(Notification, TitleAndBodyAreShownAsWritten) {
    // Each case is shown, closed, and then found by its title, so the titles must differ from one
    // another.
    const struct {
        const char* title;
        const char* body;
    } cases[] = {
        {"Markup <b>title</b>", "<b>x</b> & y"},
        {"Entities &amp; quotes \"q\" 'a'", "&lt;i&gt; stays as typed, <i>so does this</i>"},
        {"R&D Notes 2.0 is available", "Open quor Velm to update it."},
        {"Broken markup <b", "a < b > c & d"},
        {"Empty body", ""},
        {"Non-ASCII \xe2\x80\x9cquoted\xe2\x80\x9d", "caf\xc3\xa9 \xe2\x80\x93 na\xc3\xafve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        show_and_close({c.title, c.body, "", {}});
        const auto entry = closed_notification_titled(c.title);
        EXPECT_TRUE(entry.has_value()) << "not in the daemon's history";
        if (!entry) continue;
        // The daemon drops the line break that an empty body leaves at the end.
        const std::string shown = *c.body ? std::string(c.title) + "\n" + c.body : std::string(c.title);
        // The history holds the daemon's message as markup; rendering it must give back the raw
        // texts, so markup characters in title and body come back as literal text.
        EXPECT_EQ(rendered_text(entry->at("message")), shown);
        EXPECT_EQ(entry->at("appname"), "quor Velm");
    }
}

// Bytes that are not valid UTF-8 each come back replaced. The lookup uses the title as it reads
// after the replacement, since the history holds what the daemon stored.
TEST(Notification, BytesThatAreNoUtf8ShowAsReplacementCharacters) {
    show_and_close({"Caf\xe9 title", "na\xefve <body>", "", {}});
    const auto entry = closed_notification_titled("Caf\xef\xbf\xbd title");
    ASSERT_TRUE(entry.has_value()) << "not in the daemon's history";
    EXPECT_EQ(rendered_text(entry->at("message")), "Caf\xef\xbf\xbd title\nna\xef\xbf\xbdve <body>");
}

// The path given to show must come back unchanged in the history's icon_path.
TEST(Notification, IconComesFromTheGivenFile) {
    const std::string icon = write_icon_file();
    show_and_close({"With an icon", "body", icon, {}});
    const auto entry = closed_notification_titled("With an icon");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->at("icon_path"), icon);
}

// The notifier is destroyed before the action is sent, so the handler has to outlive it. The
// handler records whether it ran on the thread remember_main_thread stored.
TEST(Notification, ClickRunsTheHandlerOnceOnTheMainThread) {
    int clicks = 0;
    bool on_main_thread = false;
    {
        DesktopNotifier notifier{std::string(config::product_name)};
        const Status shown = notifier.show({"Click me", "Updates are ready.", write_icon_file(), [&] {
                                                ++clicks;
                                                on_main_thread = std::this_thread::get_id() == main_thread_id();
                                            }});
        ASSERT_TRUE(shown.ok()) << shown.error();
        // The notifier is gone; the notification and its handler live on.
    }
    ASSERT_TRUE(pump_until([] { return displayed_count() >= 1; }));
    // The screenshot is taken only when GTK found a display, since main starts GTK only where one
    // exists.
    if (gdk_display_get_default() != nullptr) save_screenshot("notification-shown");
    dunstctl({"action", "0"});
    ASSERT_TRUE(pump_until([&] { return clicks > 0; })) << "the click never arrived";
    dunstctl({"close-all"});
    ASSERT_TRUE(pump_until([] { return displayed_count() == 0; }));
    // Closing and settling give a second delivery time to arrive, so a count of exactly 1 rules
    // out a repeated click.
    settle();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(on_main_thread);
}

// Four threads call show on one notifier at once. Every call must succeed and the daemon must
// display exactly four notifications, each found afterwards by its own title.
TEST(Notification, ShownFromManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<Status> answers(kThreads);
    DesktopNotifier notifier{std::string(config::product_name)};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { answers[i] = notifier.show({"Thread " + std::to_string(i), "body", "", {}}); });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(answers[i].ok()) << answers[i].error();
    ASSERT_TRUE(pump_until([] { return displayed_count() == kThreads; }));
    dunstctl({"close-all"});
    ASSERT_TRUE(pump_until([] { return displayed_count() == 0; }));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(closed_notification_titled("Thread " + std::to_string(i)).has_value()) << i;
}

// Run where no notification service can start; the expected failure text
// comes from the test's registration, since it depends on why none can.
TEST(NotificationWithoutDaemon, FailsWithTheBusMessage) {
    // The test fails at once without the variable. rfind(expected, 0) == 0 holds only when the
    // error starts with the expected text, and the handler must never run.
    const char* expected = std::getenv("VELM_EXPECTED_NOTIFICATION_FAILURE");
    ASSERT_NE(expected, nullptr);
    DesktopNotifier notifier{std::string(config::product_name)};
    bool clicked = false;
    const Status shown = notifier.show({"Title", "Body", "", [&] { clicked = true; }});
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().rfind(expected, 0), 0u) << shown.error();
    EXPECT_FALSE(clicked);
}

}  // namespace
}  // namespace velm::tray_e2e
