/*
 * Tests build_catalog_view and the JSON text the page receives. build_catalog_view combines a
 * FetchResult with the apps it finds installed under the current user's Uninstall key and with the
 * running version from the app. Each row gets a state, installed info and open/uninstall flags,
 * and the view also gets a possible self-update and the fetch's notice. The helpers build
 * deterministic inputs: install writes the uninstall values for one subkey, app_entry and release
 * make catalogue entries, and live wraps them in a fetch result that has no notice. The JSON tests
 * check the exact compact text inside the bridge's answer envelope, including escaping and how
 * invalid UTF-8 is replaced.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_view.h"
#include "catalog/catalog_view_json.h"
#include "common/json_text.h"
#include "common/text.h"
#include "platform/page_call.h"
#include "support/fake_app.h"
#include "support/memory_registry.h"

namespace velm {
namespace {

using testing::FakeApp;
using testing::MemoryRegistry;

// The view as the page receives it: inside the bridge's answer envelope.
std::string wire_form(const CatalogView& view) {
    return answer_envelope_text(PageAnswer::value(catalog_view_json(view)));
}
// The expected envelope: "ok" true, then the view's text under "value", with no spaces.
std::string in_envelope(const std::string& value_text) { return R"({"ok":true,"value":)" + value_text + "}"; }

constexpr std::u16string_view user_uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void install(MemoryRegistry& registry, std::u16string_view subkey, const std::string& display_name,
             const std::optional<std::string>& version, const std::optional<std::string>& icon = std::nullopt,
             const std::optional<std::string>& uninstall = std::nullopt) {
    std::u16string path = std::u16string(user_uninstall) + u"\\" + std::u16string(subkey);
    auto put = [&](std::u16string_view name, const std::optional<std::string>& text) {
        // A nullopt value is not written at all, so a missing registry value is different from an
        // empty one.
        if (text) registry.set_string(RegistryRoot::CurrentUser, path, name, utf8_to_utf16(*text));
    };
    put(u"DisplayName", display_name);
    put(u"DisplayVersion", version);
    put(u"DisplayIcon", icon);
    put(u"UninstallString", uninstall);
}

ReleaseInfo release(const std::string& version, const std::string& uninstall_name) {
    ReleaseInfo info;
    info.versionName = version;
    info.url = "https://quor.example/releases/" + version + "/setup.exe";
    // 64 characters, the length of a SHA-256 hex digest.
    info.sha256 = std::string(64, 'a');
    info.size = 1024;
    info.date = "2024-05-01";
    info.uninstallName = uninstall_name;
    return info;
}

AppEntry app_entry(const std::string& id, const std::string& version, const std::string& uninstall_name) {
    AppEntry entry;
    entry.id = id;
    entry.name = "quor " + id;
    entry.channel = "stable";
    entry.summary = "The " + id + " app";
    entry.page = "https://quor.example/" + id;
    entry.release = release(version, uninstall_name);
    return entry;
}

// No notice or detail is set, so the view built from this is treated as a live fetch.
FetchResult live(std::vector<AppEntry> apps, std::optional<ReleaseInfo> velm = std::nullopt) {
    FetchResult result;
    result.catalog = Catalog{"2024-05-01T00:00:00Z", std::move(apps), std::move(velm)};
    return result;
}

struct StateCase {
    const char* label;
    // An empty string still installs the app, only with an empty DisplayVersion.
    std::optional<std::string> installed_version;  // nothing: not installed
    std::string published;
    AppState state;
};

TEST(BuildCatalogView, RowStateComparesInstalledWithPublishedVersion) {
    // Versions are compared as ordered versions, not as text: "2.0" equals "2.0.0", and 9.0 is
    // below 10.0. A pre-release is below its release. An empty installed version behaves like all
    // zeros, so it is below 0.0.1 and equal to 0.0.0.
    const std::vector<StateCase> cases = {
        {"not installed", std::nullopt, "2.0.0", AppState::NotInstalled},
        {"equal", "2.0.0", "2.0.0", AppState::UpToDate},
        {"equal by ordering, not as text", "2.0", "2.0.0", AppState::UpToDate},
        {"higher", "2.1.0", "2.0.0", AppState::UpToDate},
        {"lower", "1.9.9", "2.0.0", AppState::UpdateAvailable},
        {"numeric, not textual", "9.0", "10.0", AppState::UpdateAvailable},
        {"installed pre-release of the published one", "2.0.0-beta.1", "2.0.0", AppState::UpdateAvailable},
        {"no installed version", "", "0.0.1", AppState::UpdateAvailable},
        {"no installed version, published all zeros", "", "0.0.0", AppState::UpToDate},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        if (c.installed_version) install(registry, u"x", "quor Notes", c.installed_version);
        FakeApp app;
        SCOPED_TRACE(c.label);
        auto view = build_catalog_view(app, registry, live({app_entry("notes", c.published, "quor Notes")}));
        EXPECT_EQ(view.rows.size(), 1u);
        // Stops before indexing rows[0] when the row count is wrong; the EXPECT above has already
        // recorded the failure.
        if (view.rows.size() != 1) continue;
        EXPECT_EQ(view.rows[0].state, c.state);
        if (c.installed_version) {
            EXPECT_TRUE(view.rows[0].installed);
            if (view.rows[0].installed) {
                // The installed version is reported as the raw registry text, including "" when
                // that is what is stored.
                EXPECT_EQ(view.rows[0].installed->version, *c.installed_version);
            }
        } else {
            EXPECT_FALSE(view.rows[0].installed);
        }
    }
}

struct FlagCase {
    const char* label;
    std::optional<std::string> icon;
    std::optional<std::string> uninstall;
    bool can_open;
    bool can_uninstall;
};

TEST(BuildCatalogView, FlagsFollowProgramAndUninstaller) {
    // canOpen needs a DisplayIcon that names an .exe, and a ",0" icon index after it is allowed.
    // canUninstall also needs an UninstallString whose program, quoted or not and with arguments
    // or not, is in that exe's folder. An .ico icon gives no program, so there is no uninstall
    // either.
    const std::vector<FlagCase> cases = {
        {"both", R"(C:\Apps\Notes\notes.exe,0)", R"("C:\Apps\Notes\unins000.exe" /SILENT)", true, true},
        {"program only", R"(C:\Apps\Notes\notes.exe)", std::nullopt, true, false},
        {"uninstaller in another folder", R"(C:\Apps\Notes\notes.exe)", R"(C:\Other\unins000.exe)", true, false},
        {"no program, so no uninstaller either", R"(C:\Apps\Notes\notes.ico)", R"(C:\Apps\Notes\unins000.exe)", false,
         false},
        {"neither", std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        install(registry, u"x", "quor Notes", "1.0", c.icon, c.uninstall);
        FakeApp app;
        SCOPED_TRACE(c.label);
        auto view = build_catalog_view(app, registry, live({app_entry("notes", "1.0", "quor Notes")}));
        EXPECT_EQ(view.rows.size(), 1u);
        if (view.rows.size() != 1) continue;
        EXPECT_EQ(view.rows[0].canOpen, c.can_open);
        EXPECT_EQ(view.rows[0].canUninstall, c.can_uninstall);
    }
}

TEST(BuildCatalogView, NotInstalledRowHasNoFlags) {
    MemoryRegistry registry;
    FakeApp app;
    auto view = build_catalog_view(app, registry, live({app_entry("notes", "1.0", "quor Notes")}));
    ASSERT_EQ(view.rows.size(), 1u);
    // A row with no installed app has installed nullopt and both flags false.
    EXPECT_EQ(view.rows[0],
              (AppRow{app_entry("notes", "1.0", "quor Notes"), std::nullopt, AppState::NotInstalled, false, false}));
}

TEST(BuildCatalogView, RowsInCatalogueOrderEvenWithARepeatedId) {
    MemoryRegistry registry;
    install(registry, u"maps", "quor Maps", "3.0");
    FakeApp app;
    auto first = app_entry("notes", "1.0", "quor Notes");
    auto maps = app_entry("maps", "3.0", "quor Maps");
    auto second = app_entry("notes", "2.0", "quor Notes");
    second.summary = "the second entry with this id";
    // Two entries share the id "notes"; both are kept in catalogue order, with none merged or
    // dropped. Maps has 3.0 installed and 3.0 published, so it is UpToDate.
    auto view = build_catalog_view(app, registry, live({first, maps, second}));
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows[0].app, first);
    EXPECT_EQ(view.rows[1].app, maps);
    EXPECT_EQ(view.rows[1].state, AppState::UpToDate);
    EXPECT_EQ(view.rows[2].app, second);
}

struct VelmCase {
    const char* label;
    std::optional<std::string> published;  // nothing: the catalogue has no release of the program
    bool offered;
};

TEST(BuildCatalogView, OffersOnlyANewerReleaseOfItself) {
    // Only a strictly newer release is offered. Build metadata is ignored, so 1.3.0+build.7 counts
    // as the running 1.3.0, and 1.3.0-rc.1 is lower.
    const std::vector<VelmCase> cases = {
        {"newer patch", "1.3.1", true},
        {"newer major", "2.0.0", true},
        {"the same version", "1.3.0", false},
        {"the same with build metadata", "1.3.0+build.7", false},
        {"a pre-release of the same", "1.3.0-rc.1", false},
        {"older", "1.2.9", false},
        {"no release", std::nullopt, false},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        FakeApp app;
        std::optional<ReleaseInfo> velm;
        if (c.published) velm = release(*c.published, "");
        auto view = build_catalog_view(app, registry, live({app_entry("notes", "1.0", "quor Notes")}, velm));
        // FakeApp reports 1.3.0 by default.
        EXPECT_EQ(view.velmVersion, "1.3.0") << c.label;
        EXPECT_EQ(view.velmUpdate.has_value(), c.offered) << c.label;
        if (c.offered) {
            // The offer carries the whole published release together with the running version.
            EXPECT_EQ(*view.velmUpdate, (VelmUpdate{*velm, "1.3.0"})) << c.label;
        }
    }
}

TEST(BuildCatalogView, RunningVersionComesFromTheApp) {
    MemoryRegistry registry;
    FakeApp app;
    // 1.4.0-beta.2 is a pre-release of 1.4.0, so it is lower and the 1.4.0 release is offered.
    app.version_text = "1.4.0-beta.2";
    auto view = build_catalog_view(app, registry, live({}, release("1.4.0", "")));
    EXPECT_EQ(view.velmVersion, "1.4.0-beta.2");
    ASSERT_TRUE(view.velmUpdate);
    EXPECT_EQ(view.velmUpdate->current, "1.4.0-beta.2");
}

struct NoticeCase {
    const char* label;
    FetchResult result;
    std::size_t rows;
    std::optional<std::string> notice;
    std::optional<std::string> detail;
};

TEST(BuildCatalogView, CarriesTheNoticeOfTheFetch) {
    FetchResult offline = live({app_entry("notes", "1.0", "quor Notes")}, release("9.0.0", ""));
    offline.notice = "offline";
    offline.detail = "Couldn't reach quor.example";
    FetchResult unavailable;
    unavailable.notice = "unavailable";
    unavailable.detail = "Couldn't reach quor.example";
    // The notice and detail are copied from the fetch. "offline" still has the saved list's rows,
    // "unavailable" has no catalogue and so no rows, and a default FetchResult has neither rows
    // nor notice.
    const std::vector<NoticeCase> cases = {
        {"live", live({app_entry("notes", "1.0", "quor Notes")}), 1, std::nullopt, std::nullopt},
        {"offline: rows from the saved list", offline, 1, "offline", "Couldn't reach quor.example"},
        {"unavailable", unavailable, 0, "unavailable", "Couldn't reach quor.example"},
        {"before the first fetch", FetchResult{}, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        install(registry, u"x", "quor Notes", "0.5");
        FakeApp app;
        auto view = build_catalog_view(app, registry, c.result);
        EXPECT_EQ(view.rows.size(), c.rows) << c.label;
        EXPECT_EQ(view.notice, c.notice) << c.label;
        EXPECT_EQ(view.noticeDetail, c.detail) << c.label;
        // Without a catalogue there is no release to compare with, so no self-update is offered.
        if (!c.result.catalog) {
            EXPECT_FALSE(view.velmUpdate) << c.label;
        }
    }
    MemoryRegistry registry;
    install(registry, u"x", "quor Notes", "0.5");
    FakeApp app;
    auto view = build_catalog_view(app, registry, offline);
    // Offline rows still get their state (0.5 installed, 1.0 published) and the saved list still
    // offers 9.0.0.
    EXPECT_EQ(view.rows[0].state, AppState::UpdateAvailable);
    EXPECT_TRUE(view.velmUpdate);
}

// ---- the JSON text ----

TEST(CatalogViewJson, ReachesThePageInTheCompactFormKeyByKey) {
    CatalogView view;
    auto notes = app_entry("notes", "2.0.1", "quor Notes");
    notes.release.notes = "Faster sync.";
    view.rows.push_back({notes, InstalledVersion{"2.0.0"}, AppState::UpdateAvailable, true, true});
    auto maps = app_entry("maps", "1.0.0", "quor Maps");
    // An empty page is kept as "" rather than turned into null.
    maps.page = "";
    view.rows.push_back({maps, std::nullopt, AppState::NotInstalled, false, false});
    auto velm = release("1.3.1", "");
    velm.size = 524288000;
    view.velmUpdate = VelmUpdate{velm, "1.3.0"};
    view.velmVersion = "1.3.0";
    view.notice = "offline";
    view.noticeDetail = "timed out";

    // Keys appear in declaration order with no whitespace. A missing notes field becomes null,
    // sizes are numbers, and installed is null for a row that isn't installed.
    const std::string expected =
        R"({"rows":[)"
        R"({"app":{"id":"notes","name":"quor notes","channel":"stable","summary":"The notes app",)"
        R"("page":"https://quor.example/notes","release":{"versionName":"2.0.1",)"
        R"("url":"https://quor.example/releases/2.0.1/setup.exe","sha256":")" +
        std::string(64, 'a') +
        R"(","size":1024,"date":"2024-05-01","notes":"Faster sync.","uninstallName":"quor Notes"}},)"
        R"("installed":{"version":"2.0.0"},"state":"updateAvailable","canOpen":true,"canUninstall":true},)"
        R"({"app":{"id":"maps","name":"quor maps","channel":"stable","summary":"The maps app","page":"",)"
        R"("release":{"versionName":"1.0.0","url":"https://quor.example/releases/1.0.0/setup.exe","sha256":")" +
        std::string(64, 'a') +
        R"(","size":1024,"date":"2024-05-01","notes":null,"uninstallName":"quor Maps"}},)"
        R"("installed":null,"state":"notInstalled","canOpen":false,"canUninstall":false}],)"
        R"("velmUpdate":{"release":{"versionName":"1.3.1","url":"https://quor.example/releases/1.3.1/setup.exe",)"
        R"("sha256":")" +
        std::string(64, 'a') +
        R"(","size":524288000,"date":"2024-05-01","notes":null,"uninstallName":""},"current":"1.3.0"},)"
        R"("velmVersion":"1.3.0","notice":"offline","noticeDetail":"timed out"})";
    EXPECT_EQ(wire_form(view), in_envelope(expected));
}

TEST(CatalogViewJson, AnEmptyViewHasEveryKey) {
    CatalogView view;
    view.velmVersion = "1.3.0";
    // Every key is present even in an empty view, with null for each absent optional.
    EXPECT_EQ(wire_form(view),
              in_envelope(R"({"rows":[],"velmUpdate":null,"velmVersion":"1.3.0","notice":null,"noticeDetail":null})"));
    view.notice = "unavailable";
    // An empty noticeDetail stays "", which is different from null.
    view.noticeDetail = "";
    EXPECT_EQ(wire_form(view), in_envelope(R"({"rows":[],"velmUpdate":null,"velmVersion":"1.3.0",)"
                                           R"("notice":"unavailable","noticeDetail":""})"));
}

TEST(CatalogViewJson, UpToDateRowWithAnEmptyInstalledVersion) {
    CatalogView view;
    view.velmVersion = "1.3.0";
    auto entry = app_entry("notes", "0.0.0", "quor Notes");
    entry.release.date = "";
    view.rows.push_back({entry, InstalledVersion{""}, AppState::UpToDate, true, false});
    std::string text = wire_form(view);
    // An empty date and an empty installed version are written as "", never null.
    EXPECT_NE(text.find(R"("date":"","notes":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("installed":{"version":""},"state":"upToDate","canOpen":true,"canUninstall":false})"),
              std::string::npos)
        << text;
}

TEST(CatalogViewJson, TheOwnUpdateCarriesTheWholeRelease) {
    CatalogView view;
    auto info = release("1.3.1", "quor Velm");
    info.notes = "x";
    view.velmUpdate = VelmUpdate{info, "1.3.0"};
    view.velmVersion = "1.3.0";
    // The self-update carries every field of its release, uninstallName and notes included.
    EXPECT_EQ(wire_form(view),
              in_envelope("{\"rows\":[],\"velmUpdate\":{\"release\":{\"versionName\":\"1.3.1\",\"url\":"
                          "\"https://quor.example/releases/1.3.1/setup.exe\",\"sha256\":\"" +
                          std::string(64, 'a') +
                          "\",\"size\":1024,\"date\":\"2024-05-01\",\"notes\":\"x\",\"uninstallName\":\"quor Velm\"},"
                          "\"current\":\"1.3.0\"},\"velmVersion\":\"1.3.0\",\"notice\":null,\"noticeDetail\":null}"));
}

struct EscapeCase {
    const char* label;
    std::string text;
    std::string json;
};

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
    const std::vector<EscapeCase> cases = {
        {"plain", "quor Notes", R"("quor Notes")"},
        {"empty", "", R"("")"},
        {"quotation mark", R"(say "hi")", R"("say \"hi\"")"},
        {"reverse solidus", R"(C:\Apps\notes.exe)", R"("C:\\Apps\\notes.exe")"},
        {"solidus stays", "a/b", R"("a/b")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"other control characters in lower-case hex", "\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
        {"DEL stays as it is", "\x7f", "\"\x7f\""},
        {"non-ASCII as UTF-8", "Éditeur — 日本 🙂", "\"Éditeur — 日本 🙂\""},
        {"U+2028 and U+2029 as UTF-8", "\u2028\u2029", "\"\u2028\u2029\""},
        {"an invalid byte becomes U+FFFD",
         "a\xff"
         "b",
         "\"a\uFFFDb\""},
        {"a cut-off sequence becomes one U+FFFD", "a\xe6\x97", "\"a\uFFFD\""},
        {"a cut-off sequence before ASCII becomes one U+FFFD", "a\xe6\x97z", "\"a\uFFFDz\""},
        {"an encoded surrogate becomes U+FFFD", "\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = json_text(nlohmann::json(c.text));
        EXPECT_EQ(out, c.json);
        // Whatever the input, the text is valid JSON.
        EXPECT_TRUE(nlohmann::json::accept(out));
    }
}

TEST(CatalogViewJson, EscapesEveryTextOfTheView) {
    CatalogView view;
    auto entry = app_entry("a\"b", "1.0", "quor \\ Notes");
    entry.name = "line\nbreak";
    entry.summary = "tab\there \x1f";
    entry.release.notes = "ünïcödé";
    view.rows.push_back({entry, InstalledVersion{"1.0\x01"}, AppState::UpToDate, true, false});
    view.velmVersion = "1.3.0";
    view.notice = "bad \xFF byte";
    view.noticeDetail = "\"quoted\" \\ detail";
    std::string text = wire_form(view);
    // ordered_json keeps the key order, so the parsed value can be dumped again and compared as
    // text.
    auto parsed = nlohmann::ordered_json::parse(text)["value"];
    EXPECT_EQ(parsed["rows"][0]["app"]["id"], "a\"b");
    EXPECT_EQ(parsed["rows"][0]["app"]["name"], "line\nbreak");
    EXPECT_EQ(parsed["rows"][0]["app"]["summary"], "tab\there \x1f");
    EXPECT_EQ(parsed["rows"][0]["app"]["release"]["notes"], "ünïcödé");
    EXPECT_EQ(parsed["rows"][0]["app"]["release"]["uninstallName"], "quor \\ Notes");
    EXPECT_EQ(parsed["rows"][0]["installed"]["version"], "1.0\x01");
    EXPECT_EQ(parsed["noticeDetail"], "\"quoted\" \\ detail");
    // A byte that is not UTF-8 cannot lose the answer.
    EXPECT_EQ(parsed["notice"], "bad \uFFFD byte");
    // The same bytes as a standard writer's compact form of the same document.
    EXPECT_EQ(text, in_envelope(parsed.dump()));
}

}  // namespace
}  // namespace velm
