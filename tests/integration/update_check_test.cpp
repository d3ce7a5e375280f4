// The update check against the local HTTPS server standing in for the
// catalogue site, with a private data folder, Uninstall entries in memory and
// a recording shell.

#include "background/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "background/tray_menu.h"
#include "catalog/catalog_fetch.h"
#include "catalog/prefs.h"
#include "common/text.h"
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
using testing::HttpsServer;
using testing::MemoryRegistry;
using testing::ScopedDataFolder;

// The Uninstall path under CurrentUser where `install()` writes each app's entry in the memory
// registry.
constexpr std::u16string_view user_uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The exact body expected in the manual check's failure notification.
constexpr const char* unreachable_body = "quor Velm can't reach quor.example. Check your connection and try again.";

// One catalogue entry; the channel defaults to "stable", so most cases leave it out.
struct PublishedApp {
    std::string id;
    std::string name;
    std::string version;
    std::string channel = "stable";
};

// Builds one Windows setup release. The uninstallName field is left out when the name is empty,
// which is how `catalog_text` publishes the program's own release.
std::string release_json(const std::string& id, const std::string& version, const std::string& uninstall_name) {
    nlohmann::json release = {
        {"kind", "setup"},
        {"versionName", version},
        {"url", "https://quor.example/releases/" + id + "-setup.exe"},
        {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"size", 1024},
    };
    if (!uninstall_name.empty()) release["uninstallName"] = uninstall_name;
    return release.dump();
}

// An app's Uninstall entry is named after the app: "quor <name>".
std::string catalog_text(const std::vector<PublishedApp>& apps, std::optional<std::string> velm_version = {}) {
    // Each app gets a single Windows release whose uninstallName is "quor <name>", matching the
    // DisplayName that `install()` writes.
    nlohmann::json list = {{"schema", 1}, {"generated", "2024-05-01"}, {"apps", nlohmann::json::array()}};
    for (const auto& app : apps) {
        list["apps"].push_back(
            {{"id", app.id},
             {"name", app.name},
             {"channel", app.channel},
             {"releases",
              {{"windows", nlohmann::json::parse(release_json(app.id, app.version, "quor " + app.name))}}}});
    }
    // The "velm" entry is written only when a version is given; the cases read it back as "quor
    // Velm <version>" with the key "__velm__:<version>".
    if (velm_version) list["velm"] = {{"windows", nlohmann::json::parse(release_json("velm", *velm_version, ""))}};
    return list.dump();
}

// A curl client aimed at the loopback server's port, with 5-second connect and read timeouts
// bounding each request.
HttpClientFactory client_for(const HttpsServer& server) {
    CurlClientOptions options = testing::loopback_client_options(server.port());
    options.connect_timeout = 5s;
    options.read_timeout = 5s;
    return curl_http_client_factory(options);
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Every test starts with a tray icon "velm" whose tooltip is "as before", so an unchanged
    // tooltip shows that the check left it alone.
    void SetUp() override {
        TrayIconSpec tray;
        tray.id = "velm";
        tray.tooltip = "as before";
        ASSERT_TRUE(app->create_tray_icon(std::move(tray)).ok());
    }

    // Each call replaces the handler for /apps.json; `go_offline` makes the same path answer 500.
    void publish(const std::string& list) { server.handle("/apps.json", testing::reply(200, list)); }
    void go_offline() { server.handle("/apps.json", testing::reply(500, "down")); }
    // The entry's DisplayName is "quor <name>". With an empty version, DisplayVersion is left
    // unset, which gives the "entry without a version" case.
    void install(const std::string& name, const std::string& version) {
        const std::u16string key = std::u16string(user_uninstall) + u"\\quor-" + utf8_to_utf16(name);
        registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayName", utf8_to_utf16("quor " + name));
        if (!version.empty())
            registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayVersion", utf8_to_utf16(version));
    }
    // An installed app whose program file exists, so the tray menu lists it.
    void install_with_program(const std::string& name, const std::string& version) {
        install(name, version);
        // Writes a program file and points DisplayIcon at its quoted path followed by ",0", so the
        // menu has a program to launch.
        const std::filesystem::path program = folder.root() / "programs" / (name + ".exe");
        testing::write_whole_file(program, "MZ");
        const std::u16string key = std::u16string(user_uninstall) + u"\\quor-" + utf8_to_utf16(name);
        registry->set_string(RegistryRoot::CurrentUser, key, u"DisplayIcon",
                             utf8_to_utf16("\"" + program.string() + "\",0"));
    }
    // Returns an empty list when the tray has no menu or its menu is not a FakeMenu.
    std::vector<std::string> menu_items() const {
        auto menu = std::dynamic_pointer_cast<testing::FakeMenu>(app->tray("velm")->menu());
        return menu ? menu->items : std::vector<std::string>{};
    }
    bool menu_lists(const std::string& item) const {
        const auto items = menu_items();
        return std::find(items.begin(), items.end(), item) != items.end();
    }
    void store_prefs(bool notify, std::vector<std::string> announced) {
        ASSERT_TRUE(save_prefs(folder.data_dir(), Prefs{notify, std::move(announced)}).ok());
    }
    // Returned as a set so the order of keys doesn't matter; duplicates are checked on their own
    // at the end of UpdateListAndItsTexts.
    std::set<std::string> announced() const {
        const Prefs prefs = load_prefs(folder.data_dir());
        return {prefs.announced.begin(), prefs.announced.end()};
    }
    std::string tooltip() const { return app->tray("velm")->tooltip(); }
    void check(CheckMode mode) { check_for_updates(app, services, mode); }

    ScopedDataFolder folder;
    HttpsServer server;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    // Built from `folder` and `server`, which are declared above it and so are initialised first.
    Services services{registry, client_for(server), {}, folder.data_dir()};
};

TEST_F(UpdateCheckTest, WithoutALiveListTheBackgroundStaysSilentAndTouchesNothing) {
    // Each case removes the cache first, so the second case really does start with no list at all.
    const std::vector<std::pair<const char*, bool>> cases = {{"saved copy used", true}, {"no list at all", false}};
    for (const auto& [name, has_saved_copy] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(catalog_cache_path(folder.data_dir()));
        if (has_saved_copy)
            testing::write_whole_file(catalog_cache_path(folder.data_dir()),
                                      catalog_text({{"notes", "Notes", "2.1.0"}}));
        install_with_program("Notes", "2.0.0");
        // The stored key notes:2.0.5 differs from the saved list's 2.1.0, yet prefs.json must stay
        // byte-for-byte the same.
        store_prefs(true, {"notes:2.0.5"});
        const std::string prefs_before = testing::read_whole_file(prefs_path(folder.data_dir()));
        go_offline();

        check(CheckMode::Background);
        EXPECT_TRUE(app->notifications().empty());
        EXPECT_EQ(tooltip(), "as before");
        EXPECT_EQ(testing::read_whole_file(prefs_path(folder.data_dir())), prefs_before);
        // The tray menu still follows the saved list.
        EXPECT_EQ(menu_lists("launch:notes|Open Notes"), has_saved_copy);
    }
}

TEST_F(UpdateCheckTest, WithoutALiveListAManualCheckSaysSoWhateverThePreferences) {
    struct Case {
        const char* name;
        bool has_saved_copy;
        std::optional<bool> notify;  // none: no prefs.json
    };
    const std::vector<Case> cases = {
        {"offline, notifications on", true, true},
        {"offline, notifications off", true, false},
        {"unavailable, no prefs.json", false, std::nullopt},
    };
    // Set once, since every case runs against an unreachable list.
    go_offline();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(catalog_cache_path(folder.data_dir()));
        // Removing prefs.json lets the third case run with no preferences file at all.
        std::filesystem::remove(prefs_path(folder.data_dir()));
        if (c.has_saved_copy)
            testing::write_whole_file(catalog_cache_path(folder.data_dir()), testing::sample_catalog_text());
        if (c.notify) store_prefs(*c.notify, {"x:1"});
        const std::string prefs_before = testing::read_whole_file(prefs_path(folder.data_dir()));
        const std::size_t shown_before = app->notifications().size();

        check(CheckMode::Manual);
        const auto shown = app->notifications();
        // A manual check adds exactly one notification; the guard keeps `back()` from reading a
        // notification that was already there.
        EXPECT_EQ(shown.size(), shown_before + 1);
        if (shown.size() == shown_before + 1) {
            EXPECT_EQ(shown.back().title, "Couldn't check for updates");
            EXPECT_EQ(shown.back().body, unreachable_body);
        }
        EXPECT_EQ(tooltip(), "as before");
        EXPECT_EQ(testing::read_whole_file(prefs_path(folder.data_dir())), prefs_before);
        // The check must never create a prefs.json that didn't exist before.
        EXPECT_EQ(std::filesystem::exists(prefs_path(folder.data_dir())), c.notify.has_value());
    }
}

TEST_F(UpdateCheckTest, WithNotificationsOffALiveCheckSaysNothing) {
    publish(catalog_text({{"notes", "Notes", "2.1.0"}}, "1.4.0"));
    install_with_program("Notes", "2.0.0");
    // No cache exists before the first check, so the cache found at the end can only come from
    // these live checks.
    ASSERT_FALSE(std::filesystem::exists(catalog_cache_path(folder.data_dir())));
    // All four combinations stay silent: a missing prefs.json is treated the same way as
    // notifications switched off.
    for (CheckMode mode : {CheckMode::Manual, CheckMode::Background}) {
        for (bool with_file : {true, false}) {
            std::filesystem::remove(prefs_path(folder.data_dir()));
            if (with_file) store_prefs(false, {"notes:1.0.0"});
            const std::string prefs_before = testing::read_whole_file(prefs_path(folder.data_dir()));
            check(mode);
            EXPECT_TRUE(app->notifications().empty());
            EXPECT_EQ(tooltip(), "as before");
            EXPECT_EQ(testing::read_whole_file(prefs_path(folder.data_dir())), prefs_before);
        }
    }
    // The live list was still saved, and the tray menu built from it.
    EXPECT_EQ(load_cached_catalog(folder.data_dir())->apps.size(), 1u);
    EXPECT_TRUE(menu_lists("launch:notes|Open Notes"));
}

TEST_F(UpdateCheckTest, NothingToUpdate) {
    publish(
        catalog_text({{"notes", "Notes", "2.1.0"}, {"tasks", "Tasks", "1.0.0"}, {"draw", "Draw", "3.0.0"}}, "1.3.0"));
    install("Notes", "2.1.0");  // up to date
    install("Tasks", "1.2.0");  // newer than published
    // Draw is not installed.
    for (CheckMode mode : {CheckMode::Background, CheckMode::Manual}) {
        // Stale keys are stored before each check. With nothing to update they are cleared, notify
        // stays on and the tooltip loses its count.
        store_prefs(true, {"notes:2.0.9", "__velm__:1.2.0"});
        check(mode);
        EXPECT_EQ(tooltip(), "quor Velm");
        EXPECT_EQ(announced(), std::set<std::string>{});
        EXPECT_TRUE(load_prefs(folder.data_dir()).notify);
    }
    const auto shown = app->notifications();
    ASSERT_EQ(shown.size(), 1u) << "only the manual check answers";
    EXPECT_EQ(shown[0].title, "quor apps are up to date");
    EXPECT_EQ(shown[0].body, "Nothing to update right now.");
}

struct ListCase {
    const char* name;
    std::vector<PublishedApp> published;
    std::optional<std::string> velm_version;
    std::vector<std::pair<std::string, std::string>> installed;  // name, version
    std::string title;                                           // empty: no update
    std::string body;
    std::set<std::string> keys;
};

TEST_F(UpdateCheckTest, UpdateListAndItsTexts) {
    std::vector<PublishedApp> twelve;
    std::vector<std::pair<std::string, std::string>> twelve_installed;
    std::string twelve_body;
    std::set<std::string> twelve_keys;
    // Twelve apps are installed at 1.0 and published at 2.0.i. The body lists all of them in
    // order; for i = 2 it appends ", App2 2.0.2".
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        twelve.push_back({"app" + n, "App" + n, "2.0." + n});
        twelve_installed.push_back({"App" + n, "1.0"});
        twelve_body += (i > 1 ? ", App" : "App") + n + " 2.0." + n;
        twelve_keys.insert("app" + n + ":2.0." + n);
    }
    // Going by the equal and older cases, the running version FakeApp reports is taken to be
    // 1.3.0, so only 1.3.1 and 1.4.0 count as updates to the program. An uninstalled Notes adds
    // nothing, and the body follows catalogue order.
    const std::vector<ListCase> cases = {
        {"the program and an app",
         {{"notes", "Notes", "2.1.0"}, {"tasks", "Tasks", "1.0.0"}},
         "1.4.0",
         {{"Notes", "2.0.1"}, {"Tasks", "1.0.0"}},
         "2 quor app updates available",
         "quor Velm 1.4.0, Notes 2.1.0",
         {"__velm__:1.4.0", "notes:2.1.0"}},
        {"exactly one, the program's own",
         {{"notes", "Notes", "2.1.0"}},
         "1.3.1",
         {},
         "1 quor app update available",
         "quor Velm 1.3.1",
         {"__velm__:1.3.1"}},
        {"the program's equal release is none",
         {{"notes", "Notes", "2.1.0"}},
         "1.3.0",
         {{"Notes", "2.0"}},
         "1 quor app update available",
         "Notes 2.1.0",
         {"notes:2.1.0"}},
        {"the program's older release is none",
         {{"notes", "Notes", "2.1.0"}},
         "1.2.9",
         {{"Notes", "2.0"}},
         "1 quor app update available",
         "Notes 2.1.0",
         {"notes:2.1.0"}},
        {"an entry without a version, of any channel",
         {{"beta", "Beta", "0.9.0-beta.2", "beta"}},
         std::nullopt,
         {{"Beta", ""}},
         "1 quor app update available",
         "Beta 0.9.0-beta.2",
         {"beta:0.9.0-beta.2"}},
        {"a pre-release installed below its release",
         {{"notes", "Notes", "2.1.0"}},
         std::nullopt,
         {{"Notes", "2.1.0-rc.1"}},
         "1 quor app update available",
         "Notes 2.1.0",
         {"notes:2.1.0"}},
        {"catalogue order",
         {{"tasks", "Tasks", "1.1"}, {"notes", "Notes", "2.1"}},
         std::nullopt,
         {{"Notes", "2.0"}, {"Tasks", "1.0"}},
         "2 quor app updates available",
         "Tasks 1.1, Notes 2.1",
         {"tasks:1.1", "notes:2.1"}},
        {"twelve", twelve, std::nullopt, twelve_installed, "12 quor app updates available", twelve_body, twelve_keys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry for each case keeps earlier installs from leaking in. `services` holds
        // its own pointer, so that pointer has to be replaced as well.
        registry = std::make_shared<MemoryRegistry>();
        services.registry = registry;
        for (const auto& [name, version] : c.installed) install(name, version);
        publish(catalog_text(c.published, c.velm_version));
        // An empty announced list makes each case's keys come from its own check alone.
        store_prefs(true, {});
        const std::size_t shown_before = app->notifications().size();

        check(CheckMode::Manual);
        const auto shown = app->notifications();
        EXPECT_EQ(shown.size(), shown_before + 1);
        if (shown.size() == shown_before + 1) {
            EXPECT_EQ(shown.back().title, c.title);
            EXPECT_EQ(shown.back().body, c.body);
        }
        // The tooltip is "quor Velm: " followed by the notification title.
        EXPECT_EQ(tooltip(), "quor Velm: " + c.title);
        EXPECT_EQ(announced(), c.keys);
        // Comparing sets would hide a key saved twice, so the raw list's length is checked as
        // well.
        EXPECT_EQ(load_prefs(folder.data_dir()).announced.size(), c.keys.size()) << "each key once";
    }
}

struct BackgroundStep {
    const char* name;
    std::vector<std::pair<std::string, std::string>> published;  // id/name, version; all installed at 1.0
    bool toast;
};

TEST_F(UpdateCheckTest, BackgroundChecksAnnounceOnlyWhatIsNew) {
    // Each step is one background check after the one before it.
    const std::vector<BackgroundStep> steps = {
        {"first check after switching on", {{"Notes", "2.1.0"}, {"Tasks", "1.5.0"}}, true},
        {"the same updates again", {{"Notes", "2.1.0"}, {"Tasks", "1.5.0"}}, false},
        {"a newer release of an announced app", {{"Notes", "2.2.0"}, {"Tasks", "1.5.0"}}, true},
        {"one app was updated: the set shrinks", {{"Tasks", "1.5.0"}}, false},
        {"no update left", {}, false},
        {"an update that comes back is new again", {{"Tasks", "1.5.0"}}, true},
    };
    install("Notes", "1.0");
    install("Tasks", "1.0");
    store_prefs(true, {});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<PublishedApp> published;
        std::set<std::string> keys;
        std::string body;
        for (const auto& [name, version] : step.published) {
            // The id is the lowercased name, so Notes at 2.1.0 gets the key "notes:2.1.0".
            published.push_back({to_lower_ascii(name), name, version});
            keys.insert(to_lower_ascii(name) + ":" + version);
            body += (body.empty() ? "" : ", ") + name + " " + version;
        }
        // A Notes that is no longer listed is treated as updated.
        publish(catalog_text(published));
        // The tooltip is changed before every check, so the check below is shown to rewrite it
        // even when it stays silent.
        app->tray("velm")->set_tooltip("changed meanwhile").ok();
        const std::size_t shown_before = app->notifications().size();

        check(CheckMode::Background);
        const auto shown = app->notifications();
        // A toast appears only when the current key set holds a key not announced before, yet its
        // body lists every current update; the third step's body is "Notes 2.2.0, Tasks 1.5.0".
        EXPECT_EQ(shown.size(), shown_before + (step.toast ? 1 : 0));
        if (step.toast && shown.size() == shown_before + 1) {
            EXPECT_EQ(shown.back().body, body) << "every current update is listed";
        }
        EXPECT_EQ(announced(), keys);
        // The tooltip counts the current updates, singular for one and plural otherwise, and is
        // bare "quor Velm" when there are none.
        EXPECT_EQ(tooltip(),
                  keys.empty() ? std::string("quor Velm")
                               : "quor Velm: " + std::to_string(keys.size()) +
                                     (keys.size() == 1 ? " quor app update available" : " quor app updates available"));
    }
}

// Passes every call to the memory registry; the first lookup of the Uninstall
// entries made after the check has taken the running version switches
// notifications off the way the notify switch does.
class SwitchingOffRegistry : public Registry {
public:
    // `armed` is held by reference and must outlive this registry; here it is VersionWatchingApp's
    // `taken`.
    SwitchingOffRegistry(std::shared_ptr<MemoryRegistry> inner, const std::atomic<bool>& armed,
                         std::filesystem::path data_dir)
        : inner_(std::move(inner)), armed_(armed), data_dir_(std::move(data_dir)) {}
    RegistryResult<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::u16string_view path,
                                                          KeyAccess access) const override {
        // `exchange` makes the preference change happen once, even though `open_key` runs for
        // every lookup.
        if (armed_.load() && !fired_.exchange(true)) {
            // Clears announced as well as switching notify off, just as switching notifications
            // off does.
            EXPECT_TRUE(update_prefs(data_dir_, [](Prefs& prefs) {
                            prefs.notify = false;
                            prefs.announced.clear();
                        }).ok());
        }
        return inner_->open_key(root, path, access);
    }
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(RegistryRoot root, std::u16string_view path,
                                                            KeyAccess access) override {
        return inner_->create_key(root, path, access);
    }
    bool fired() const { return fired_.load(); }

private:
    std::shared_ptr<MemoryRegistry> inner_;
    const std::atomic<bool>& armed_;
    std::filesystem::path data_dir_;
    // Mutable because `open_key` is const.
    mutable std::atomic<bool> fired_{false};
};

// Arms the registry above when the check takes the running version, which
// it does after reading the preferences and before looking up the apps.
class VersionWatchingApp : public FakeApp {
public:
    // Records that the version was taken and then reports the same version as FakeApp.
    std::string version() const override {
        taken = true;
        return FakeApp::version();
    }
    mutable std::atomic<bool> taken{false};
};

TEST_F(UpdateCheckTest, NotificationsSwitchedOffDuringACheckStayOff) {
    // A separate app object is needed so its `version()` can arm the registry; it gets its own
    // "velm" tray icon.
    auto watching = std::make_shared<VersionWatchingApp>();
    TrayIconSpec tray;
    tray.id = "velm";
    ASSERT_TRUE(watching->create_tray_icon(std::move(tray)).ok());
    install("Notes", "2.0.0");
    publish(catalog_text({{"notes", "Notes", "2.1.0"}}));
    store_prefs(true, {});
    auto switching = std::make_shared<SwitchingOffRegistry>(registry, watching->taken, folder.data_dir());
    // Shares the fixture's HTTP client factory and data folder but swaps in the switching
    // registry.
    const Services racing{switching, services.http, {}, folder.data_dir()};

    check_for_updates(watching, racing, CheckMode::Background);
    // Fails if the switch never fired, since the test would then prove nothing about the race.
    ASSERT_TRUE(switching->fired());
    const Prefs after = load_prefs(folder.data_dir());
    // The check's save must keep the switched-off notify rather than write back the value it read
    // earlier.
    EXPECT_FALSE(after.notify);
    // The check went on and replaced only what it owns.
    EXPECT_EQ(after.announced, std::vector<std::string>{"notes:2.1.0"});
}

}  // namespace
}  // namespace velm
