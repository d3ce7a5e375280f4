/*
 * Tests show_toast. It writes the app's icon into the data folder and registers the sender under
 * an AppUserModelId key of the current user. It then hands title and body to the app's notifier
 * with a click handler, and pauses 10 ms through the program's sleep. An icon that can't be
 * written, a key that can't be created and a value that can't be set each still leave the toast
 * shown. A failed show writes one line to standard error. The icon is rewritten only when its
 * bytes differ, and the tests check that concurrent toasts never expose a partly written icon.
 */
#include "background/toast.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "shell/main_window.h"
#include "support/fake_app.h"
#include "support/memory_registry.h"
#include "support/recorded_sleep.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::MemoryRegistry;
using testing::ScopedDataFolder;

// The key holding DisplayName, IconUri and IconBackgroundColor.
constexpr std::u16string_view sender_key = u"Software\\Classes\\AppUserModelId\\app.quor.velm";

// A registry whose keys refuse to write one value name; everything else goes
// to the memory registry behind it.
class OneValueRefused : public Registry {
public:
    // Keeps a reference, so the MemoryRegistry passed in must outlive this object.
    OneValueRefused(MemoryRegistry& inner, std::u16string refused) : inner_(inner), refused_(std::move(refused)) {}
    RegistryResult<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::u16string_view path,
                                                          KeyAccess access) const override {
        return inner_.open_key(root, path, access);
    }
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(RegistryRoot root, std::u16string_view path,
                                                            KeyAccess access) override {
        auto key = inner_.create_key(root, path, access);
        if (!key.ok()) return key;
        // Only keys from create_key are wrapped. Keys from open_key come straight from the inner
        // registry and accept every write.
        return std::unique_ptr<RegistryKey>(std::make_unique<Key>(std::move(key.value()), refused_));
    }

private:
    class Key : public RegistryKey {
    public:
        Key(std::unique_ptr<RegistryKey> inner, std::u16string refused)
            : inner_(std::move(inner)), refused_(std::move(refused)) {}
        SubkeyEnumeration enumerate_subkey(std::uint32_t index, std::size_t units) const override {
            return inner_->enumerate_subkey(index, units);
        }
        RegistryResult<std::unique_ptr<RegistryKey>> open_subkey(std::u16string_view name,
                                                                 KeyAccess access) const override {
            return inner_->open_subkey(name, access);
        }
        RegistryResult<RegistryValue> query_value(std::u16string_view name) const override {
            return inner_->query_value(name);
        }
        RegistryStatus set_value(std::u16string_view name, const RegistryValue& value) override {
            // The single refused name fails with access_denied. Every other call goes straight to
            // the inner key.
            if (name == refused_) return registry_error(registry_code::access_denied);
            return inner_->set_value(name, value);
        }
        RegistryStatus delete_value(std::u16string_view name) override { return inner_->delete_value(name); }

    private:
        std::unique_ptr<RegistryKey> inner_;
        std::u16string refused_;
    };

    MemoryRegistry& inner_;
    std::u16string refused_;
};

class ShowToastTest : public ::testing::Test {
protected:
    // The test's expected icon bytes, compared with what show_toast writes to disk.
    std::string icon_bytes() const { return std::string(app->toast_icon.begin(), app->toast_icon.end()); }
    fs::path icon() const { return folder.data_dir() / "icon.png"; }
    std::optional<RegistryValue> sender_value(std::u16string_view name) const {
        return registry->value(RegistryRoot::CurrentUser, sender_key, name);
    }
    void expect_registration() const {
        EXPECT_EQ(sender_value(u"DisplayName"), sz_value(u"quor Velm"));
        // IconUri holds the icon's plain file path, converted to UTF-16.
        EXPECT_EQ(sender_value(u"IconUri"), sz_value(utf8_to_utf16(icon().string())));
        EXPECT_EQ(sender_value(u"IconBackgroundColor"), sz_value(u"FF12172B"));
    }
    // Shows one toast and answers what went to standard error.
    std::string toast(const std::string& title = "Title", const std::string& body = "Body") {
        ::testing::internal::CaptureStderr();
        show_toast(app, services, title, body);
        // An empty capture means show_toast wrote nothing to standard error.
        return ::testing::internal::GetCapturedStderr();
    }

    ScopedDataFolder folder;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    Services services{registry, {}, show_main_window, folder.data_dir()};
};

TEST_F(ShowToastTest, FirstToastCreatesTheFolderTheIconAndTheRegistration) {
    // The data folder doesn't exist yet, so show_toast must create it before writing the icon.
    ASSERT_FALSE(fs::exists(folder.data_dir()));
    EXPECT_EQ(toast("2 quor app updates available", "quor Velm 1.4.0, Notes 2.1.0"), "");

    EXPECT_EQ(testing::read_whole_file(icon()), icon_bytes());
    // Only icon.png is in the folder, so no temporary file is left beside it.
    EXPECT_EQ(testing::tree_of(folder.data_dir()), std::vector<std::string>{"icon.png"});
    expect_registration();
    const auto shown = app->notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "2 quor app updates available");
    EXPECT_EQ(shown[0].body, "quor Velm 1.4.0, Notes 2.1.0");
    EXPECT_EQ(shown[0].icon_path, icon().string());
    EXPECT_TRUE(shown[0].on_click);
}

TEST_F(ShowToastTest, LaterToastsLeaveAGoodIconAloneAndWriteTheRegistrationAgain) {
    (void)toast();
    struct stat before {};
    ASSERT_EQ(::stat(icon().c_str(), &before), 0);
    // Someone changed the registration in between.
    registry->set_string(RegistryRoot::CurrentUser, sender_key, u"DisplayName", u"someone else");
    registry->set_string(RegistryRoot::CurrentUser, sender_key, u"IconUri", u"/elsewhere.png");

    EXPECT_EQ(toast(), "");
    struct stat after {};
    ASSERT_EQ(::stat(icon().c_str(), &after), 0);
    // The same inode and modification time show a matching icon was neither replaced by another
    // file nor written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The registration is written on every toast, so values changed in between are overwritten.
    expect_registration();
    EXPECT_EQ(app->notifications().size(), 2u);
}

TEST_F(ShowToastTest, AnIconOfOtherContentIsReplaced) {
    std::string edited = icon_bytes();
    // Flipping the lowest bit of the last byte keeps the length, so the icon must be compared by
    // content, not by size alone.
    edited.back() ^= 0x01;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"edited, same length", edited},
        {"truncated", icon_bytes().substr(0, 5)},
        {"empty", ""},
        {"larger", icon_bytes() + "trailing bytes"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        testing::write_whole_file(icon(), content);
        EXPECT_EQ(toast(), "");
        EXPECT_EQ(testing::read_whole_file(icon()), icon_bytes());
        EXPECT_EQ(testing::tree_of(folder.data_dir()), std::vector<std::string>{"icon.png"});
    }
}

TEST_F(ShowToastTest, AnIconThatCannotBeWrittenStillLeavesTheToastShown) {
    // A folder in the icon's place makes the write fail. The toast still goes out naming that
    // path, and the registration is still written.
    fs::create_directories(icon() / "in the way");
    EXPECT_EQ(toast(), "");
    EXPECT_TRUE(fs::is_directory(icon()));
    EXPECT_EQ(testing::tree_of(folder.data_dir()), (std::vector<std::string>{"icon.png/", "icon.png/in the way/"}));
    expect_registration();
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0].icon_path, icon().string());
}

TEST_F(ShowToastTest, TextsReachTheNotifierAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tom & Jerry <b>", "\"quoted\" & <tag/> 'single'"},
        {"Couldn't open Notes", ""},
        {"", "no title"},
        {"&amp; stays &amp;", "&lt;"},
    };
    for (const auto& [title, body] : cases) {
        SCOPED_TRACE(title + "|" + body);
        EXPECT_EQ(toast(title, body), "");
        const auto shown = app->notifications();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().title, title);
        EXPECT_EQ(shown.back().body, body);
    }
}

TEST_F(ShowToastTest, RegistrationThatCannotBeCreatedWritesNothingAndStillShows) {
    // Creating the sender key fails, so no value is written, while the icon and the toast are
    // unaffected and nothing reaches standard error.
    registry->fail_create(RegistryRoot::CurrentUser, sender_key, registry_code::access_denied);
    EXPECT_EQ(toast(), "");
    EXPECT_FALSE(sender_value(u"DisplayName"));
    EXPECT_FALSE(sender_value(u"IconUri"));
    EXPECT_FALSE(sender_value(u"IconBackgroundColor"));
    EXPECT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(testing::read_whole_file(icon()), icon_bytes());
}

TEST_F(ShowToastTest, AValueThatCannotBeWrittenIsSkipped) {
    // Each round wraps a fresh MemoryRegistry that refuses one name. The other two values are
    // still written, so one refused write doesn't stop the rest.
    for (const std::u16string refused : {u"DisplayName", u"IconUri", u"IconBackgroundColor"}) {
        SCOPED_TRACE(utf16_to_utf8(refused));
        MemoryRegistry fresh;
        const Services refusing{std::make_shared<OneValueRefused>(fresh, refused),
                                {},
                                show_main_window,
                                folder.data_dir()};
        ::testing::internal::CaptureStderr();
        show_toast(app, refusing, "Title", "Body");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        const std::vector<std::pair<std::u16string, std::u16string>> expected = {
            {u"DisplayName", u"quor Velm"},
            {u"IconUri", utf8_to_utf16(icon().string())},
            {u"IconBackgroundColor", u"FF12172B"},
        };
        for (const auto& [name, data] : expected) {
            auto stored = fresh.value(RegistryRoot::CurrentUser, sender_key, name);
            if (name == refused) {
                EXPECT_FALSE(stored);
            } else {
                EXPECT_EQ(stored, sz_value(data)) << utf16_to_utf8(name);
            }
        }
    }
    // The fixture's app collected one notification per round, three in all.
    EXPECT_EQ(app->notifications().size(), 3u);
}

TEST_F(ShowToastTest, AFailedShowWritesOneLine) {
    // The notifier's message is appended to a fixed prefix, all on one line ending in a newline.
    app->fail_notification = "The name org.freedesktop.Notifications was not provided by any .service files";
    EXPECT_EQ(toast(),
              "quor Velm: couldn't show the notification: The name org.freedesktop.Notifications was not provided "
              "by any .service files\n");
    // Everything before the show still happened.
    EXPECT_EQ(testing::read_whole_file(icon()), icon_bytes());
    expect_registration();
}

// The pause after the show goes through the program's sleep, shown or failed,
// so that a test of the update check never waits on the real clock.
TEST_F(ShowToastTest, TheShowIsFollowedByATenMillisecondPauseWhetherItSucceedsOrFails) {
    using namespace std::chrono_literals;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed show" : "shown");
        // A fresh recorder per round, so the previous round's waits aren't counted.
        testing::RecordedSleep sleep;
        services.sleep_for = sleep.function();
        app->fail_notification = fails ? std::optional<std::string>("no service") : std::nullopt;
        (void)toast();
        EXPECT_EQ(sleep.waits(), std::vector<std::chrono::nanoseconds>{10ms});  // the pause named in toast.h
    }
}

TEST_F(ShowToastTest, AClickBringsUpTheMainWindowOnTheMainThread) {
    (void)toast();
    auto shown = app->notifications();
    ASSERT_EQ(shown.size(), 1u);

    // The window closed in the meantime: the click creates it anew.
    shown[0].on_click();
    // on_click only posts a task. The window is created when the app runs its posted tasks.
    EXPECT_TRUE(app->created_windows().empty()) << "window work belongs to a task of the main thread";
    app->run_posted_tasks();
    ASSERT_EQ(app->created_windows().size(), 1u);
    EXPECT_EQ(app->created_windows()[0].label, "main");

    // With the window there, another click brings it forward.
    shown[0].on_click();
    app->run_posted_tasks();
    EXPECT_EQ(app->created_windows().size(), 1u);
    // With the window there, the click calls show, unminimize and focus in that order and creates
    // no second window.
    EXPECT_EQ(app->window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(ShowToastTest, ToastsAtTheSameTimeNeverLeaveTheIconDamaged) {
    // Starts from a 3-byte damaged icon. Eight threads show ten toasts each while a reader records
    // every content it sees.
    const std::string damaged = icon_bytes().substr(0, 3);
    testing::write_whole_file(icon(), damaged);

    std::atomic<bool> done{false};
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done.load()) seen.insert(testing::read_whole_file(icon()));
    });
    std::vector<std::thread> toasters;
    for (int t = 0; t < 8; ++t) {
        toasters.emplace_back([&] {
            for (int i = 0; i < 10; ++i) show_toast(app, services, "Title", "Body");
        });
    }
    for (auto& toaster : toasters) toaster.join();
    done = true;
    reader.join();

    // Each read found either the damaged bytes or the whole icon, so no read saw a partial write.
    for (const std::string& content : seen)
        EXPECT_TRUE(content == damaged || content == icon_bytes()) << content.size();
    EXPECT_EQ(testing::read_whole_file(icon()), icon_bytes());
    // No temporary files remain, and all 8 × 10 = 80 toasts were shown.
    EXPECT_EQ(testing::tree_of(folder.data_dir()), std::vector<std::string>{"icon.png"});
    EXPECT_EQ(app->notifications().size(), 80u);
}

}  // namespace
}  // namespace velm
