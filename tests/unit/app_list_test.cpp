/*
 * Tests the app-list parser through parse_catalog, parse_release, parse_app_entry and
 * json_str_field. Inputs are built as raw JSON text so that number spellings and duplicate keys
 * reach the parser untouched. Helpers start from one valid release and one valid app and change a
 * single member per table row, so each row shows which rule keeps or drops the list, the app or
 * the release. describe() reduces a whole-list result to a short string, so outcomes compare with
 * EXPECT_EQ and read plainly in failures.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "catalog/app_list.h"

namespace velm {
namespace {

// Sixty-four lowercase hex digits, the form a sha256 member must reduce to. The trimming test also
// expects exactly this value after normalisation.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// JSON members written as raw text, so that number forms (1.0, 1e6) and
// duplicate keys reach the parser exactly as a file would carry them.
using RawMembers = std::map<std::string, std::string>;

// Dumping a JSON string yields a quoted, escaped literal, so keys and values containing quotes or
// control characters still produce valid JSON.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// std::map visits keys in sorted order and cannot hold two equal keys. Members are therefore
// written sorted, and tests that need duplicate keys write their text by hand.
std::string object_text(const RawMembers& members) {
    std::string out = "{";
    for (const auto& [key, raw] : members) {
        // A size above 1 means at least one member already follows the opening brace.
        if (out.size() > 1) out += ",";
        out += quoted(key) + ":" + raw;
    }
    return out + "}";
}

// Every member here passes the release rules for an app. Each table row below removes or replaces
// exactly one of them.
RawMembers valid_release() {
    return {{"kind", quoted("setup")},
            {"versionName", quoted("2.0.1")},
            {"url", quoted("https://quor.example/notes/quor-notes-2.0.1-setup.exe")},
            {"sha256", quoted(digest)},
            {"size", "1048576"},
            {"uninstallName", quoted("quor Notes")},
            {"date", quoted("2024-05-01")},
            {"notes", quoted("Faster start.")}};
}

// release_text is spliced in raw as the Windows release, so a test can pass a broken or oddly
// spelled release through.
RawMembers valid_app(const std::string& release_text) {
    return {{"id", quoted("notes")},
            {"name", quoted("quor Notes")},
            {"channel", quoted("stable")},
            {"summary", quoted("Notes that stay put.")},
            {"page", quoted("https://quor.example/notes")},
            {"releases", "{\"windows\":" + release_text + "}"}};
}

std::string list_with_apps(const std::string& apps_text) { return "{\"schema\":1,\"apps\":" + apps_text + "}"; }

std::string list_with_app(const RawMembers& app) { return list_with_apps("[" + object_text(app) + "]"); }

// Changes one member of a valid release: a value replaces it, nullopt removes it.
RawMembers release_with(const std::string& key, const std::optional<std::string>& raw) {
    // For example, release_with("size", "0") keeps every other member and writes size as the bare
    // number 0.
    RawMembers release = valid_release();
    if (raw) release[key] = *raw;
    else release.erase(key);
    return release;
}

std::optional<ReleaseInfo> release_of(const RawMembers& members, ReleaseOwner owner) {
    // Parses the text first, so the row tests parse_release's rules, not JSON syntax.
    return parse_release(nlohmann::json::parse(object_text(members)), owner);
}

// A refused list records a test failure and returns a static empty Catalog. Later checks then run
// against no apps instead of crashing in std::get.
const Catalog& catalog_of(const ParsedCatalog& parsed) {
    static const Catalog empty;
    if (const auto* catalog = std::get_if<Catalog>(&parsed)) return *catalog;
    ADD_FAILURE() << "the list was refused";
    return empty;
}

// Gives "Catalog(n apps)", or the error kind with the schema value for WrongSchema. For example, a
// list with schema 2 gives "WrongSchema(2)".
std::string describe(const ParsedCatalog& parsed) {
    if (const auto* error = std::get_if<CatalogError>(&parsed)) {
        switch (error->kind) {
            case CatalogError::Kind::NotJson: return "NotJson";
            case CatalogError::Kind::WrongSchema: return "WrongSchema(" + std::to_string(error->schema) + ")";
            case CatalogError::Kind::NoApps: return "NoApps";
        }
    }
    return "Catalog(" + std::to_string(std::get<Catalog>(parsed).apps.size()) + " apps)";
}

TEST(AppList, WholeListIsRefusedOnlyForTheThreeReasons) {
    const std::string empty_apps = list_with_apps("[]");
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Leading and trailing JSON white space is accepted, but form feed, no-break space, a
    // byte-order mark or any byte after the value gives NotJson. schema must be a JSON integer
    // within the signed 64-bit range, written without fraction or exponent. Otherwise WrongSchema
    // reports -1. For example, 9223372036854775807 is reported as itself, and one more gives -1.
    // apps is checked only once schema is 1, and with duplicate keys the later one counts.
    const Case cases[] = {
        {"minimal list", empty_apps, "Catalog(0 apps)"},
        {"trailing white space", empty_apps + " \t\r\n ", "Catalog(0 apps)"},
        {"leading white space", "\n\t " + empty_apps, "Catalog(0 apps)"},
        {"empty text", "", "NotJson"},
        {"white space only", " \n", "NotJson"},
        {"syntax error", "{\"schema\":1,\"apps\":[}", "NotJson"},
        {"second value", empty_apps + "{}", "NotJson"},
        {"trailing letter", empty_apps + "x", "NotJson"},
        {"trailing form feed", empty_apps + "\f", "NotJson"},
        {"trailing no-break space", empty_apps + "\xC2\xA0", "NotJson"},
        {"byte-order mark", "\xEF\xBB\xBF" + empty_apps, "NotJson"},
        {"NUL after the value", empty_apps + std::string("\0", 1), "NotJson"},
        {"NUL and more after the value", empty_apps + std::string(" \0\0x\x95", 6), "NotJson"},
        {"invalid UTF-8 in a string", "{\"schema\":1,\"apps\":[],\"generated\":\"\xFF\"}", "NotJson"},
        {"lone surrogate escape", "{\"schema\":1,\"apps\":[],\"generated\":\"\\ud800\"}", "NotJson"},
        {"empty object", "{}", "WrongSchema(-1)"},
        {"array", "[]", "WrongSchema(-1)"},
        {"null", "null", "WrongSchema(-1)"},
        {"bare number", "1", "WrongSchema(-1)"},
        {"schema as string", "{\"schema\":\"1\",\"apps\":[]}", "WrongSchema(-1)"},
        {"schema with fraction", "{\"schema\":1.0,\"apps\":[]}", "WrongSchema(-1)"},
        {"schema with exponent", "{\"schema\":1e0,\"apps\":[]}", "WrongSchema(-1)"},
        {"schema true", "{\"schema\":true,\"apps\":[]}", "WrongSchema(-1)"},
        {"schema 2", "{\"schema\":2,\"apps\":[]}", "WrongSchema(2)"},
        {"schema -3", "{\"schema\":-3,\"apps\":[]}", "WrongSchema(-3)"},
        {"schema 0", "{\"schema\":0,\"apps\":[]}", "WrongSchema(0)"},
        {"schema largest signed", "{\"schema\":9223372036854775807}", "WrongSchema(9223372036854775807)"},
        {"schema smallest signed", "{\"schema\":-9223372036854775808}", "WrongSchema(-9223372036854775808)"},
        {"schema above signed range", "{\"schema\":9223372036854775808}", "WrongSchema(-1)"},
        {"schema largest unsigned", "{\"schema\":18446744073709551615}", "WrongSchema(-1)"},
        {"schema below signed range", "{\"schema\":-9223372036854775809}", "WrongSchema(-1)"},
        {"schema 2 without apps", "{\"schema\":2}", "WrongSchema(2)"},
        {"schema 1 without apps", "{\"schema\":1}", "NoApps"},
        {"apps as object", "{\"schema\":1,\"apps\":{}}", "NoApps"},
        {"apps as null", "{\"schema\":1,\"apps\":null}", "NoApps"},
        {"schema key in other case", "{\"Schema\":1,\"apps\":[]}", "WrongSchema(-1)"},
        {"later schema counts", "{\"schema\":2,\"schema\":1,\"apps\":[]}", "Catalog(0 apps)"},
        {"later schema refuses", "{\"schema\":1,\"schema\":7,\"apps\":[]}", "WrongSchema(7)"},
        {"later apps counts", "{\"schema\":1,\"apps\":[],\"apps\":5}", "NoApps"},
        // Numbers beyond the double range are valid JSON: not an integer in range.
        {"schema beyond the double range", "{\"schema\":1e400,\"apps\":[]}", "WrongSchema(-1)"},
        {"schema below the double range", "{\"schema\":-1.5E+400,\"apps\":[]}", "WrongSchema(-1)"},
        {"schema of 390 digits", "{\"schema\":" + std::string(390, '9') + ",\"apps\":[]}", "WrongSchema(-1)"},
        {"schema 1 after a huge one", "{\"schema\":1e400,\"schema\":1,\"apps\":[]}", "Catalog(0 apps)"},
        {"huge number in another member",
         "{\"schema\":1,\"apps\":[],\"x\":[1e400,{\"y\":-" + std::string(390, '1') + "}]}", "Catalog(0 apps)"},
        {"tiny number in another member", "{\"schema\":1,\"apps\":[],\"x\":1e-400}", "Catalog(0 apps)"},
        {"huge number written as text", "{\"schema\":1,\"apps\":[],\"generated\":\"1e400\"}", "Catalog(0 apps)"},
        {"huge number with a leading zero", "{\"schema\":1,\"apps\":[],\"x\":01e400}", "NotJson"},
        {"huge number with a bare point", "{\"schema\":1,\"apps\":[],\"x\":1.e400}", "NotJson"},
        {"huge number then a syntax error", "{\"schema\":1,\"apps\":[],\"x\":1e400,}", "NotJson"},
    };
    // SCOPED_TRACE adds the row's name to any failure reported inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parse_catalog(c.text)), c.expected);
    }
}

TEST(AppList, ValidListIsReadIntoRecords) {
    // The text adds white space around generated, a velm release without uninstallName, and an
    // unknown "extra" member. The expected value shows generated trimmed, the unknown member
    // ignored, and the velm release kept.
    const std::string text = "{\"schema\":1,\"generated\":\"  2024-05-01 \",\"apps\":[" +
                             object_text(valid_app(object_text(valid_release()))) +
                             "],\"velm\":{\"windows\":" + object_text(release_with("uninstallName", std::nullopt)) +
                             "},\"extra\":[1,{}]}";
    const Catalog catalog = catalog_of(parse_catalog(text));

    // Aggregate initialisation fills members in declaration order: the version, url, digest, size,
    // date, notes and uninstall name that valid_release writes.
    const ReleaseInfo expected_release{"2.0.1",      "https://quor.example/notes/quor-notes-2.0.1-setup.exe",
                                       digest,       1048576,
                                       "2024-05-01", "Faster start.",
                                       "quor Notes"};
    const AppEntry expected_app{"notes",
                                "quor Notes",
                                "stable",
                                "Notes that stay put.",
                                "https://quor.example/notes",
                                expected_release};
    ReleaseInfo expected_velm = expected_release;
    expected_velm.uninstallName.clear();

    EXPECT_EQ(catalog, (Catalog{"2024-05-01", {expected_app}, expected_velm}));
}

TEST(AppList, ReleaseRules) {
    const std::string upper_digest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> raw;  // nullopt removes the member
        bool kept;
    };
    // kind must trim to exactly "setup". url must trim to an https address that starts with the
    // catalogue site's root or with the account path on the code host, compared case-sensitively
    // up to the final slash, so ports, user information, longer hosts and other accounts fail.
    // sha256 must trim to 64 hex digits of either case. size must be a plain JSON integer from 1
    // to 524288000, which is 500 MiB, so -0, 1.0 and 1e6 fail. versionName and uninstallName must
    // be non-blank text, and date and notes never decide.
    const Case cases[] = {
        {"kind missing", "kind", std::nullopt, false},
        {"kind in capitals", "kind", quoted("Setup"), false},
        {"kind msi", "kind", quoted("msi"), false},
        {"kind with white space", "kind", quoted(" setup\t"), true},
        {"kind as number", "kind", "1", false},
        {"versionName missing", "versionName", std::nullopt, false},
        {"versionName blank", "versionName", quoted(" \u3000 "), false},
        {"versionName as number", "versionName", "2", false},
        {"url missing", "url", std::nullopt, false},
        {"url other host", "url", quoted("https://evil.example/setup.exe"), false},
        {"url host in other case", "url", quoted("https://Quor.example/setup.exe"), false},
        {"url longer host", "url", quoted("https://quor.example.evil/setup.exe"), false},
        {"url with port", "url", quoted("https://quor.example:444/setup.exe"), false},
        {"url with user information", "url", quoted("https://quor.example@evil.example/setup.exe"), false},
        {"url plain http", "url", quoted("http://quor.example/setup.exe"), false},
        {"url short of the final slash", "url", quoted("https://quor.example"), false},
        {"url equal to a prefix", "url", quoted("https://quor.example/"), true},
        {"url under the account", "url", quoted("https://github.com/quor/notes/releases/download/v2/setup.exe"), true},
        {"url under another account", "url", quoted("https://github.com/quorx/setup.exe"), false},
        {"url account short of the slash", "url", quoted("https://github.com/quor"), false},
        {"url with white space around", "url", quoted("  https://quor.example/setup.exe\n"), true},
        {"sha256 missing", "sha256", std::nullopt, false},
        {"sha256 upper case", "sha256", quoted(upper_digest), true},
        {"sha256 with white space around", "sha256", quoted("\t" + digest + " "), true},
        {"sha256 63 digits", "sha256", quoted(digest.substr(1)), false},
        {"sha256 65 digits", "sha256", quoted(digest + "0"), false},
        {"sha256 letter beyond f", "sha256", quoted(digest.substr(1) + "g"), false},
        {"sha256 with inner space", "sha256", quoted(digest.substr(0, 32) + " " + digest.substr(33)), false},
        {"sha256 as number", "sha256", "1", false},
        {"size missing", "size", std::nullopt, false},
        {"size 0", "size", "0", false},
        {"size 1", "size", "1", true},
        {"size at the limit", "size", "524288000", true},
        {"size beyond the limit", "size", "524288001", false},
        {"size -1", "size", "-1", false},
        {"size -0", "size", "-0", false},
        {"size with fraction", "size", "1048576.0", false},
        {"size with exponent", "size", "1e6", false},
        {"size as string", "size", quoted("1048576"), false},
        {"size beyond 64 bits", "size", "18446744073709551616", false},
        {"uninstallName missing", "uninstallName", std::nullopt, false},
        {"uninstallName blank", "uninstallName", quoted(" \u00A0"), false},
        {"date missing", "date", std::nullopt, true},
        {"date as number", "date", "2024", true},
        {"notes missing", "notes", std::nullopt, true},
        {"notes blank", "notes", quoted("  "), true},
    };
    for (const Case& c : cases) {
        // The release is read as an app's, so a missing uninstallName counts against it.
        EXPECT_EQ(release_of(release_with(c.key, c.raw), ReleaseOwner::App).has_value(), c.kept) << c.name;
    }
}

// Valid JSON that the reader can't hold as a double: read as a number that
// is not an integer in range, so only the member's own rule decides.
TEST(AppList, MembersBeyondTheDoubleRangeTakeTheRulesOfAnyOtherNumber) {
    struct Case {
        const char* name;
        std::string key;
        std::string raw;
        std::string expected;
    };
    // Only size can cost the release, so an out-of-range size drops the app and leaves 0 apps.
    // date and notes are optional text, so a number there is ignored and the app stays.
    const Case cases[] = {
        {"size beyond the double range", "size", "1e400", "Catalog(0 apps)"},
        {"size of 390 digits", "size", std::string(390, '9'), "Catalog(0 apps)"},
        {"date beyond the double range", "date", "1e400", "Catalog(1 apps)"},
        {"notes of 390 digits", "notes", std::string(390, '1'), "Catalog(1 apps)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            list_with_apps("[" + object_text(valid_app(object_text(release_with(c.key, c.raw)))) + "]");
        EXPECT_EQ(describe(parse_catalog(text)), c.expected);
    }
}

TEST(AppList, ReleaseFieldsAreTrimmedAndNormalised) {
    RawMembers members = valid_release();
    // Mixed case with surrounding white space must come out as the lowercase digest, showing the
    // value is both trimmed and lowercased.
    members["sha256"] = quoted(" 0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef\n");
    members["versionName"] = quoted("\u2003v2.0.1\u3000");
    // A number where text is expected reads as an empty date, while notes that trim to nothing
    // become nullopt rather than an empty string.
    members["date"] = "17";
    members["notes"] = quoted(" \u2028 ");
    // U+0085 counts as white space, so it is trimmed away like the trailing space.
    members["uninstallName"] = quoted("\u0085quor Notes ");
    const std::optional<ReleaseInfo> release = release_of(members, ReleaseOwner::App);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->sha256, digest);
    EXPECT_EQ(release->versionName, "v2.0.1");
    EXPECT_EQ(release->date, "");
    EXPECT_EQ(release->notes, std::nullopt);
    EXPECT_EQ(release->uninstallName, "quor Notes");
    EXPECT_EQ(release->size, 1048576u);
}

TEST(AppList, OnlyAnAppsReleaseNeedsUninstallName) {
    // ReleaseOwner alone decides whether uninstallName is required. The same members fail for an
    // app and pass for velm, which then has an empty name.
    const RawMembers without = release_with("uninstallName", std::nullopt);
    EXPECT_FALSE(release_of(without, ReleaseOwner::App));
    const std::optional<ReleaseInfo> velm = release_of(without, ReleaseOwner::Velm);
    ASSERT_TRUE(velm);
    EXPECT_EQ(velm->uninstallName, "");
}

TEST(AppList, ReleaseThatIsNotAnObjectGivesNothing) {
    for (const char* text : {"null", "[]", "\"setup\"", "5"}) {
        // Only a JSON object can become a release, whatever the owner.
        EXPECT_FALSE(parse_release(nlohmann::json::parse(text), ReleaseOwner::Velm)) << text;
    }
}

TEST(AppList, AppRules) {
    const std::string release = object_text(valid_release());
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> raw;
        bool kept;
    };
    // Only id, name and a releases object holding a valid windows release decide. Other platforms
    // in releases are ignored even when malformed, and summary, page and channel may be absent.
    const Case cases[] = {
        {"id missing", "id", std::nullopt, false},
        {"id blank", "id", quoted("\t\u2009"), false},
        {"id as number", "id", "7", false},
        {"name missing", "name", std::nullopt, false},
        {"name blank", "name", quoted(""), false},
        {"releases missing", "releases", std::nullopt, false},
        {"releases without windows", "releases", "{\"linux\":" + release + "}", false},
        {"releases as array", "releases", "[" + release + "]", false},
        {"windows release failing", "releases", "{\"windows\":" + object_text(release_with("size", "0")) + "}", false},
        {"other releases ignored", "releases", "{\"mac\":5,\"windows\":" + release + "}", true},
        {"summary missing", "summary", std::nullopt, true},
        {"page missing", "page", std::nullopt, true},
        {"channel missing", "channel", std::nullopt, true},
    };
    for (const Case& c : cases) {
        RawMembers app = valid_app(release);
        if (c.raw) app[c.key] = *c.raw;
        else app.erase(c.key);
        // Each app is parsed directly, without a surrounding list, so only the app rules are
        // exercised.
        EXPECT_EQ(parse_app_entry(nlohmann::json::parse(object_text(app))).has_value(), c.kept) << c.name;
    }
    for (const char* not_an_object : {"null", "[]", "\"notes\"", "3"}) {
        EXPECT_FALSE(parse_app_entry(nlohmann::json::parse(not_an_object))) << not_an_object;
    }
}

TEST(AppList, ChannelIsTakenAsWritten) {
    struct Case {
        const char* name;
        std::optional<std::string> raw;
        std::string channel;
    };
    // The channel is kept exactly as written, untrimmed and even when empty. Only a missing or
    // non-string member falls back to "stable".
    const Case cases[] = {
        {"absent", std::nullopt, "stable"},
        {"beta", quoted("beta"), "beta"},
        {"white space kept", quoted(" stable "), " stable "},
        {"empty stays empty", quoted(""), ""},
        {"number", "1", "stable"},
        {"null", "null", "stable"},
        {"capitals kept", quoted("Stable"), "Stable"},
    };
    for (const Case& c : cases) {
        RawMembers app = valid_app(object_text(valid_release()));
        if (c.raw) app["channel"] = *c.raw;
        else app.erase("channel");
        SCOPED_TRACE(c.name);
        const std::optional<AppEntry> entry = parse_app_entry(nlohmann::json::parse(object_text(app)));
        // The entry is checked before it is dereferenced, so a dropped app is reported once
        // without reading an empty optional.
        EXPECT_TRUE(entry);
        if (entry) {
            EXPECT_EQ(entry->channel, c.channel);
        }
    }
}

TEST(AppList, PageIsKeptOnlyUnderHttps) {
    struct Case {
        const char* name;
        std::string raw;
        std::string page;
    };
    const Case cases[] = {
        {"https", quoted("https://quor.example/notes"), "https://quor.example/notes"},
        {"any https host", quoted("https://elsewhere.example/"), "https://elsewhere.example/"},
        {"after white space, trimmed", quoted("  https://quor.example/notes\t"), "https://quor.example/notes"},
        {"http", quoted("http://quor.example/notes"), ""},
        {"capital scheme", quoted("HTTPS://quor.example/notes"), ""},
        {"javascript", quoted("javascript:alert(1)"), ""},
        {"scheme alone", quoted("https://"), "https://"},
        {"number", "5", ""},
    };
    for (const Case& c : cases) {
        RawMembers app = valid_app(object_text(valid_release()));
        app["page"] = c.raw;
        SCOPED_TRACE(c.name);
        const std::optional<AppEntry> entry = parse_app_entry(nlohmann::json::parse(object_text(app)));
        EXPECT_TRUE(entry);
        if (entry) {
            EXPECT_EQ(entry->page, c.page);
        }
    }
}

TEST(AppList, TextMembersAreTrimmedByUnicodeWhiteSpace) {
    const nlohmann::json object = nlohmann::json::parse(
        R"({"tabs":"\t\n\u000b\f\r a \t","wide":"\u3000\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085\u00a0b\u00a0",)"
        R"("zero width":"\u200bc\u200b","number":1,"null":null,"array":["x"],"inner":" d e "})");
    struct Case {
        const char* key;
        std::string expected;
    };
    // Non-string values, absent keys and keys differing in case all give empty text. Trimming
    // removes Unicode white space at both ends, including ideographic and no-break spaces and
    // U+0085, but keeps inner spaces and U+200B.
    const Case cases[] = {
        {"tabs", "a"},
        {"wide", "b"},
        {"zero width",
         "\u200b"
         "c\u200b"},  // U+200B is not white space
        {"number", ""},
        {"null", ""},
        {"array", ""},
        {"inner", "d e"},
        {"absent", ""},
        {"Inner", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_str_field(object, c.key), c.expected) << c.key;
    // A value that is not an object gives empty text, even when it contains the key as a string.
    EXPECT_EQ(json_str_field(nlohmann::json::parse("[\"inner\"]"), "inner"), "");
}

TEST(AppList, EntriesThatFailAreSkippedAndTheRestKeptInOrder) {
    const std::string good = object_text(valid_release());
    auto app = [&](const std::string& id, const std::string& release) {
        RawMembers members = valid_app(release);
        members["id"] = quoted(id);
        return object_text(members);
    };
    // A failing release (kind "zip"), a bare number and a null sit among valid apps. Only those
    // three are dropped, both apps with the id "first" are kept, and order is preserved.
    const std::string text = list_with_apps("[" + app("first", good) + "," +
                                            app("broken", object_text(release_with("kind", quoted("zip")))) + ",5," +
                                            app("first", good) + ",null," + app("last", good) + "]");
    const Catalog catalog = catalog_of(parse_catalog(text));
    ASSERT_EQ(catalog.apps.size(), 3u);
    EXPECT_EQ(catalog.apps[0].id, "first");
    EXPECT_EQ(catalog.apps[1].id, "first");
    EXPECT_EQ(catalog.apps[2].id, "last");
}

TEST(AppList, EveryEntryFailingStillGivesAList) {
    RawMembers broken = valid_app(object_text(valid_release()));
    broken.erase("name");
    // A list whose only app fails is still a Catalog with no apps, not NoApps, because apps itself
    // is a valid array.
    const Catalog catalog = catalog_of(parse_catalog(list_with_app(broken)));
    EXPECT_TRUE(catalog.apps.empty());
}

TEST(AppList, LaterDuplicateKeyCountsInEveryObject) {
    const std::string release = object_text(valid_release());
    // Duplicates of id, versionName and size appear at three nesting levels. A size of 0 alone
    // would fail the release, so keeping the app shows that the later 5 replaced it.
    const std::string text =
        "{\"schema\":1,\"apps\":[{\"id\":\"old\",\"id\":\"notes\",\"name\":\"quor Notes\","
        "\"releases\":{\"windows\":{\"kind\":\"setup\",\"versionName\":\"1\",\"versionName\":\"2\","
        "\"url\":\"https://quor.example/a.exe\",\"sha256\":\"" +
        digest + "\",\"size\":0,\"size\":5,\"uninstallName\":\"quor Notes\"}}}]}";
    const Catalog catalog = catalog_of(parse_catalog(text));
    ASSERT_EQ(catalog.apps.size(), 1u);
    EXPECT_EQ(catalog.apps[0].id, "notes");
    EXPECT_EQ(catalog.apps[0].release.versionName, "2");
    EXPECT_EQ(catalog.apps[0].release.size, 5u);
}

TEST(AppList, VelmReleaseIsOptionalAndNeverCostsTheApps) {
    const std::string app = object_text(valid_app(object_text(valid_release())));
    struct Case {
        const char* name;
        std::string velm_member;  // raw text after "velm": or empty for none
        bool present;
    };
    const Case cases[] = {
        {"absent", "", false},
        {"without windows", "{\"linux\":" + object_text(valid_release()) + "}", false},
        {"not an object", "[1]", false},
        {"valid", "{\"windows\":" + object_text(valid_release()) + "}", true},
        {"failing a rule", "{\"windows\":" + object_text(release_with("sha256", quoted("abc"))) + "}", false},
        {"windows null", "{\"windows\":null}", false},
    };
    // Whether the velm member is absent, malformed or failing its rules, the one app is still
    // read, and velm is present only for a valid windows release.
    for (const Case& c : cases) {
        std::string text = "{\"schema\":1,\"apps\":[" + app + "]";
        if (!c.velm_member.empty()) text += ",\"velm\":" + c.velm_member;
        text += "}";
        const Catalog catalog = catalog_of(parse_catalog(text));
        EXPECT_EQ(catalog.velm.has_value(), c.present) << c.name;
        EXPECT_EQ(catalog.apps.size(), 1u) << c.name;
    }
}

TEST(AppList, GeneratedIsATextMember) {
    // A number for generated reads as empty text, and a string value is trimmed.
    EXPECT_EQ(catalog_of(parse_catalog("{\"schema\":1,\"apps\":[],\"generated\":7}")).generated, "");
    EXPECT_EQ(catalog_of(parse_catalog("{\"schema\":1,\"apps\":[],\"generated\":\" today \"}")).generated, "today");
}

}  // namespace
}  // namespace velm
