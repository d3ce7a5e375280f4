/*
 * Tests how an installed app is found under the Windows uninstall registry keys and opened. They
 * cover parsing the DisplayIcon and UninstallString values, splitting paths, decoding registry
 * string data, then matching, ranking and fault handling in find_installed_app, the file check in
 * installed_program_path and the error texts of open_installed_app. Registry contents are built in
 * a MemoryRegistry through add_entry and raw_value, at the key paths the lookup reads. The
 * ProgramOnDisk fixture adds real files in a temporary folder, since a program is only answered or
 * opened when it exists on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/installed_apps.h"
#include "catalog/registry_string.h"
#include "catalog/windows_path.h"
#include "common/text.h"
#include "support/fake_app.h"
#include "support/memory_registry.h"

namespace velm {
namespace {

using testing::FakeApp;
using testing::MemoryRegistry;

// The current-user and machine uninstall keys share one path and differ only by the root that
// Where pairs them with; the WOW6432Node key sits under the machine root.
constexpr std::u16string_view user_uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::u16string_view machine_uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::u16string_view wow_uninstall = u"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A registry location: a root plus a key path under it.
struct Where {
    RegistryRoot root;
    std::u16string_view key;
};
const Where in_user{RegistryRoot::CurrentUser, user_uninstall};
const Where in_machine{RegistryRoot::LocalMachine, machine_uninstall};
const Where in_wow{RegistryRoot::LocalMachine, wow_uninstall};

// Values of one uninstall entry in UTF-8. A field left empty writes no value at all, which is how
// the tests model a missing DisplayVersion or DisplayIcon.
struct Entry {
    std::optional<std::string> display_name;
    std::optional<std::string> version;
    std::optional<std::string> icon;
    std::optional<std::string> uninstall;
};

// Joins the uninstall key and an entry's subkey with one backslash.
std::u16string entry_path(const Where& where, std::u16string_view subkey) {
    return std::u16string(where.key) + u"\\" + std::u16string(subkey);
}

// Creates the subkey first, so an entry with no values still exists to be enumerated, then stores
// each present field as a string converted from UTF-8 to UTF-16.
void add_entry(MemoryRegistry& registry, const Where& where, std::u16string_view subkey, const Entry& entry) {
    auto path = entry_path(where, subkey);
    registry.add_key(where.root, path);
    auto put = [&](std::u16string_view name, const std::optional<std::string>& text) {
        if (text) registry.set_string(where.root, path, name, utf8_to_utf16(*text));
    };
    put(u"DisplayName", entry.display_name);
    put(u"DisplayVersion", entry.version);
    put(u"DisplayIcon", entry.icon);
    put(u"UninstallString", entry.uninstall);
}

// Builds value data by hand: each UTF-16 unit becomes two bytes, low byte first, with no NUL
// appended, so a test decides exactly where NULs fall; u"a" gives bytes 0x61, 0x00.
RegistryValue raw_value(RegistryType type, std::u16string_view units) {
    RegistryValue value{type, {}};
    for (char16_t unit : units) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return value;
}

// ---- what DisplayIcon and UninstallString name ----

struct IconCase {
    const char* label;
    std::string display_icon;
    // The expected program path, or nullopt when the value names no .exe.
    std::optional<std::string> program;
};

// A quoted value runs to its closing quote, or to the end, and is trimmed inside the quotes. An
// unquoted one loses a trailing comma index only when that index is digits after any number of
// minus signs, or is blank, so a comma inside a folder name stays. The path must end in .exe in
// any case of letters; "notes.exe,abc" keeps its comma and so fails that test.
TEST(ProgramFromDisplayIcon, TakesThePathOutOfTheIconValue) {
    const std::vector<IconCase> cases = {
        {"quoted path with icon index", R"("C:\Program Files\quor\Notes\notes.exe",0)",
         R"(C:\Program Files\quor\Notes\notes.exe)"},
        {"quoted path without a closing quote", R"("C:\Apps\notes.exe)", R"(C:\Apps\notes.exe)"},
        {"quoted path, blanks inside the quotes trimmed", R"(" C:\Apps\notes.exe ",1)", R"(C:\Apps\notes.exe)"},
        {"unquoted path with negative index", R"(C:\Apps\Notes\notes.exe,-101)", R"(C:\Apps\Notes\notes.exe)"},
        {"unquoted path with index after blanks", R"(C:\Apps\notes.exe, 0 )", R"(C:\Apps\notes.exe)"},
        {"index of several minus signs", R"(C:\Apps\notes.exe,--3)", R"(C:\Apps\notes.exe)"},
        {"comma inside a folder name stays", R"(C:\quor, Inc\Notes\notes.exe)", R"(C:\quor, Inc\Notes\notes.exe)"},
        {"comma in a folder and an index", R"(C:\quor, Inc\notes.exe,2)", R"(C:\quor, Inc\notes.exe)"},
        {"bare trailing comma", R"(C:\Apps\notes.exe,)", R"(C:\Apps\notes.exe)"},
        {"plain path", R"(C:\Apps\notes.exe)", R"(C:\Apps\notes.exe)"},
        {"upper-case extension keeps its case", R"(C:\APPS\NOTES.EXE)", R"(C:\APPS\NOTES.EXE)"},
        {"Linux path as written by hand", R"("/home/me/quor/notes.exe",0)", "/home/me/quor/notes.exe"},
        {"surrounding white space, also beyond ASCII", "\u00A0 C:\\Apps\\notes.exe,0\u3000", R"(C:\Apps\notes.exe)"},
        {"icon file", R"(C:\Apps\Notes\notes.ico)", std::nullopt},
        {"icon file with index", R"("C:\Apps\Notes\notes.ico",0)", std::nullopt},
        {"dll with index", R"(C:\Windows\system32\shell32.dll,-101)", std::nullopt},
        {"index that is not a number keeps the comma in the path", R"(C:\Apps\notes.exe,abc)", std::nullopt},
        {"text after the closing quote ignored", R"("C:\Apps\notes.exe" ignored.ico)", R"(C:\Apps\notes.exe)"},
        {"empty", "", std::nullopt},
        {"only quotes", R"("")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(program_from_display_icon(c.display_icon), c.program) << c.label;
}

struct UninstallCase {
    const char* label;
    std::string uninstall_string;
    // The program path the uninstaller must sit beside; nullopt for none.
    std::optional<std::string> program;
    std::optional<std::string> uninstaller;
};

// An uninstaller is answered only when the value is quoted, or unquoted without arguments, names
// an .exe whose file name starts with unins, and lies directly in the program's folder. Folder and
// name compare regardless of case, but separators compare literally, so forward slashes don't
// match backslashes. MsiExec commands fail these rules too, and without a program nothing is
// answered.
TEST(UninstallerFromUninstallString, AcceptsOnlyAnUninstallerBesideTheProgram) {
    const std::string program = R"(C:\Program Files\quor\Notes\notes.exe)";
    const std::vector<UninstallCase> cases = {
        {"quoted with arguments", R"("C:\Program Files\quor\Notes\unins000.exe" /SILENT)", program,
         R"(C:\Program Files\quor\Notes\unins000.exe)"},
        {"quoted without arguments", R"("C:\Program Files\quor\Notes\unins000.exe")", program,
         R"(C:\Program Files\quor\Notes\unins000.exe)"},
        {"unquoted without arguments", R"(C:\Program Files\quor\Notes\uninstall.exe)", program,
         R"(C:\Program Files\quor\Notes\uninstall.exe)"},
        {"folder and name in another case", R"("c:\program files\QUOR\notes\UNINS001.EXE")", program,
         R"(c:\program files\QUOR\notes\UNINS001.EXE)"},
        {"unquoted with arguments", R"(C:\Program Files\quor\Notes\unins000.exe /SILENT)", program, std::nullopt},
        {"the Windows installer service", "MsiExec.exe /X{8A6F3B1C-1D2E-4F50-9A7B-0C1D2E3F4A5B}", program,
         std::nullopt},
        {"the Windows installer service, quoted", R"("MsiExec.exe" /X{8A6F3B1C-1D2E-4F50-9A7B-0C1D2E3F4A5B})", program,
         std::nullopt},
        {"name not starting with unins", R"("C:\Program Files\quor\Notes\remove.exe")", program, std::nullopt},
        {"another folder", R"("C:\Program Files\quor\Other\unins000.exe")", program, std::nullopt},
        {"a subfolder of the program's", R"("C:\Program Files\quor\Notes\bin\unins000.exe")", program, std::nullopt},
        {"forward slashes don't equal backslashes", R"("C:/Program Files/quor/Notes/unins000.exe")", program,
         std::nullopt},
        {"not an exe", R"("C:\Program Files\quor\Notes\unins000.bat")", program, std::nullopt},
        {"no program", R"("C:\Program Files\quor\Notes\unins000.exe")", std::nullopt, std::nullopt},
        {"Linux paths", R"("/home/me/quor/Notes/unins000.exe" /SILENT)", std::string("/home/me/quor/Notes/notes.exe"),
         "/home/me/quor/Notes/unins000.exe"},
        {"drive root", R"("C:\unins000.exe")", std::string(R"(C:\notes.exe)"), R"(C:\unins000.exe)"},
        {"empty", "", program, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uninstaller_from_uninstall_string(c.uninstall_string, c.program), c.uninstaller) << c.label;
}

struct PathCase {
    std::string path;
    std::string file_name;
    std::string parent;
};

// Splits at the last backslash or slash. A run of separators before the name is dropped from the
// parent, a root keeps its own separator, and a bare name has an empty parent.
TEST(WindowsPath, SplitsAtBothSeparators) {
    const std::vector<PathCase> cases = {
        {R"(C:\Apps\Notes\unins000.exe)", "unins000.exe", R"(C:\Apps\Notes)"},
        {"/home/me/Notes/unins000.exe", "unins000.exe", "/home/me/Notes"},
        {R"(C:\Apps/Notes\notes.exe)", "notes.exe", R"(C:\Apps/Notes)"},
        {R"(C:\Apps\\notes.exe)", "notes.exe", R"(C:\Apps)"},
        {R"(C:\notes.exe)", "notes.exe", R"(C:\)"},
        {"/notes.exe", "notes.exe", "/"},
        {"notes.exe", "notes.exe", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(windows_parent_folder(c.path), c.parent) << c.path;
    }
}

// ---- reading string values ----

struct DecodeCase {
    const char* label;
    RegistryValue value;
    // nullopt when the value's type is not one of the string types.
    std::optional<std::string> text;
};

// Only Sz, ExpandSz and MultiSz decode. Sz and ExpandSz end at their first NUL, and %...% names
// stay unexpanded. MultiSz joins its strings with newlines, keeping an empty string inside but
// adding no line for the terminators. Each unpaired surrogate becomes U+FFFD, and an odd trailing
// byte is ignored. Other types give nullopt even when their bytes spell text.
TEST(RegistryString, DecodesTheStringTypesOnly) {
    const std::vector<DecodeCase> cases = {
        {"REG_SZ with its NUL", sz_value(u"quor Notes"), "quor Notes"},
        {"REG_SZ without a NUL", raw_value(RegistryType::Sz, u"quor"), "quor"},
        {"REG_SZ with several NULs at the end", raw_value(RegistryType::Sz, std::u16string(u"quor\0\0\0", 7)), "quor"},
        {"REG_SZ ends at its first NUL", raw_value(RegistryType::Sz, std::u16string(u"a\0b\0", 4)), "a"},
        {"REG_SZ ends at its first NUL, no NUL at the end", raw_value(RegistryType::Sz, std::u16string(u"a\0b", 3)),
         "a"},
        {"REG_SZ starting with a NUL", raw_value(RegistryType::Sz, std::u16string(u"\0b\0", 3)), ""},
        {"REG_EXPAND_SZ ends at its first NUL", raw_value(RegistryType::ExpandSz, std::u16string(u"x.pdf\0.exe", 10)),
         "x.pdf"},
        {"REG_EXPAND_SZ is not expanded", raw_value(RegistryType::ExpandSz, std::u16string(u"%ProgramFiles%\\x\0", 17)),
         "%ProgramFiles%\\x"},
        {"REG_MULTI_SZ lines", raw_value(RegistryType::MultiSz, std::u16string(u"one\0two\0\0", 9)), "one\ntwo"},
        {"REG_MULTI_SZ with an empty line inside", raw_value(RegistryType::MultiSz, std::u16string(u"a\0\0b\0\0", 6)),
         "a\n\nb"},
        {"unpaired high surrogate", raw_value(RegistryType::Sz, std::u16string(u"a\xD800z\0", 4)), "a\uFFFDz"},
        {"unpaired low surrogate", raw_value(RegistryType::Sz, std::u16string(u"\xDC00\0", 2)), "\uFFFD"},
        {"surrogate pair", raw_value(RegistryType::Sz, std::u16string(u"\xD83D\xDE42\0", 3)), "\U0001F642"},
        {"beyond ASCII", sz_value(u"Éditeur Ωmega"), "Éditeur Ωmega"},
        {"empty data", RegistryValue{RegistryType::Sz, {}}, ""},
        {"an odd last byte is dropped", RegistryValue{RegistryType::Sz, {'a', 0, 'b'}}, "a"},
        {"REG_DWORD", RegistryValue{RegistryType::Dword, {1, 0, 0, 0}}, std::nullopt},
        {"REG_BINARY of text bytes", raw_value(RegistryType::Binary, u"quor"), std::nullopt},
        {"REG_NONE", raw_value(RegistryType::None, u"quor"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_registry_string(c.value), c.text);
    }
}

// ---- the lookup ----

struct MatchCase {
    const char* label;
    std::string wanted;
    std::string display_name;
    bool matches;
};

// Both names are trimmed of Unicode White_Space and lower-cased, then the display name must begin
// with the wanted one. Lower-casing follows Unicode, including a capital sigma at the end of a
// word becoming final sigma, which is why ΟΔΟΣ matches οδος but not ΟΔΟΣΑ, whose inner Σ becomes
// σ. A wanted name that is empty after trimming matches nothing, where an empty prefix would
// otherwise match every entry.
TEST(FindInstalledApp, MatchesByTrimmedLowerCasedPrefix) {
    const std::vector<MatchCase> cases = {
        {"the whole name", "quor Notes", "quor Notes", true},
        {"a name followed by a version", "quor Notes", "quor Notes 2.0.1", true},
        {"a name followed by an edition word", "quor Notes", "quor Notes Portable", true},
        {"ASCII case", "QUOR notes", "Quor NOTES", true},
        {"case beyond ASCII", "ÉDITEUR ÜBER", "éditeur über 3", true},
        {"Cyrillic case", "ЗАМЕТКИ", "заметки quor", true},
        {"final sigma in the wanted name", "ΟΔΟΣ", "οδος χάρτες", true},
        {"final sigma on both sides", "ΟΔΟΣ", "ΟΔΟΣ ΧΑΡΤΕΣ", true},
        {"a capital sigma inside a word is not final", "ΟΔΟΣ", "ΟΔΟΣΑ", false},
        {"white space around both", "  quor Notes\t", "\u00A0quor Notes 2\u3000", true},
        {"prefix only, not inside", "Notes", "quor Notes", false},
        {"display name shorter than wanted", "quor Notes Pro", "quor Notes", false},
        {"another app", "quor Notes", "quor Nodes", false},
        {"blank wanted name", "  \t", "quor Notes", false},
        {"empty wanted name", "", "quor Notes", false},
        {"wanted name of White_Space beyond ASCII only", "\u2003\u00A0", "quor Notes", false},
    };
    for (const auto& c : cases) {
        // A fresh registry for each case, so no entry left from an earlier case can match.
        MemoryRegistry registry;
        add_entry(registry, in_user, u"entry", {c.display_name, "1.0", std::nullopt, std::nullopt});
        EXPECT_EQ(find_installed_app(registry, c.wanted).has_value(), c.matches) << c.label;
    }
}

// InstalledApp holds version, program and uninstaller, in that order; the entry is found by its
// DisplayName, given here in another case.
TEST(FindInstalledApp, AnswersVersionAndPathsOfTheEntry) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"quor-notes_is1",
              {"quor Notes", "2.0.1", R"("C:\Apps\Notes\notes.exe",0)", R"("C:\Apps\Notes\unins000.exe" /SILENT)"});
    EXPECT_EQ(find_installed_app(registry, "quor notes"),
              (InstalledApp{"2.0.1", R"(C:\Apps\Notes\notes.exe)", R"(C:\Apps\Notes\unins000.exe)"}));
}

// The version is answered untrimmed. An entry without DisplayVersion or DisplayIcon still matches,
// with an empty version and neither path.
TEST(FindInstalledApp, KeepsTheVersionAsStoredAndEmptyWhenAbsent) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"a", {"quor Notes", " 2.0 ", std::nullopt, std::nullopt});
    add_entry(registry, in_user, u"b", {"quor Maps", std::nullopt, std::nullopt, std::nullopt});
    auto notes = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->version, " 2.0 ");
    auto maps = find_installed_app(registry, "quor Maps");
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->version, "");
    EXPECT_FALSE(maps->program);
    EXPECT_FALSE(maps->uninstaller);
}

// An uninstaller is only answered beside a program, so a DisplayIcon naming an icon file also
// discards a well-formed UninstallString.
TEST(FindInstalledApp, IconFileGivesNeitherProgramNorUninstaller) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"a",
              {"quor Notes", "1.0", R"(C:\Apps\Notes\notes.ico)", R"("C:\Apps\Notes\unins000.exe")"});
    auto found = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, std::nullopt);
    EXPECT_EQ(found->uninstaller, std::nullopt);
}

// A DisplayVersion of a non-string type reads as absent without spoiling the rest of the entry.
TEST(FindInstalledApp, VersionOfAnotherTypeCountsAsAbsent) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"a", {"quor Notes", std::nullopt, R"(C:\Apps\notes.exe)", std::nullopt});
    registry.set(RegistryRoot::CurrentUser, entry_path(in_user, u"a"), u"DisplayVersion",
                 RegistryValue{RegistryType::Dword, {2, 0, 0, 0}});
    auto found = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "");
    EXPECT_EQ(found->program, R"(C:\Apps\notes.exe)");
}

// The MultiSz DisplayName reads as "quor Notes\nsecond", so the wanted name may reach across the
// line break, and an ExpandSz version reads like a plain string.
TEST(FindInstalledApp, ReadsMultiStringValuesAsLines) {
    MemoryRegistry registry;
    registry.set(RegistryRoot::CurrentUser, entry_path(in_user, u"a"), u"DisplayName",
                 raw_value(RegistryType::MultiSz, std::u16string(u"quor Notes\0second\0\0", 19)));
    registry.set(RegistryRoot::CurrentUser, entry_path(in_user, u"a"), u"DisplayVersion",
                 raw_value(RegistryType::ExpandSz, std::u16string(u"3.1\0", 4)));
    auto found = find_installed_app(registry, "quor notes\nsec");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "3.1");
}

struct RankedEntry {
    Where where;
    std::u16string subkey;
    std::optional<std::string> version;
    // Each entry names a different program, so the expected winner is told apart by it.
    std::string program;  // tells the entries apart
};

struct RankCase {
    const char* label;
    std::vector<RankedEntry> entries;
    std::string winner;
};

// Versions compare numerically part by part, so 10.0 beats 2.0 and 1.0 ranks equal to 1.0.0. An
// absent version ranks below any numbered one, and a pre-release below its release. Among equal
// versions the last one found wins, and the cases show the scan order: current user, then machine,
// then WOW6432Node, and within one key by enumeration index.
TEST(FindInstalledApp, AnswersTheHighestVersionAndOfEqualOnesTheLastFound) {
    const std::vector<RankCase> cases = {
        {"numeric, not textual order",
         {{in_user, u"a", "10.0", "ten.exe"}, {in_user, u"b", "2.0", "two.exe"}},
         "ten.exe"},
        {"numeric order the other way round",
         {{in_user, u"a", "2.0", "two.exe"}, {in_user, u"b", "10.0", "ten.exe"}},
         "ten.exe"},
        {"equal versions: WOW6432Node beats the current user",
         {{in_user, u"a", "1.0", "user.exe"}, {in_wow, u"a", "1.0", "wow.exe"}},
         "wow.exe"},
        {"equal versions: machine beats current user",
         {{in_user, u"a", "1.0", "user.exe"}, {in_machine, u"a", "1.0", "machine.exe"}},
         "machine.exe"},
        {"equal versions: WOW6432Node beats machine",
         {{in_wow, u"a", "1.0", "wow.exe"}, {in_machine, u"a", "1.0", "machine.exe"}},
         "wow.exe"},
        {"equal versions within one key: the later index",
         {{in_user, u"first", "1.0", "first.exe"}, {in_user, u"second", "1.0", "second.exe"}},
         "second.exe"},
        {"equal by ordering, different as text",
         {{in_user, u"a", "1.0", "short.exe"}, {in_user, u"b", "1.0.0", "long.exe"}},
         "long.exe"},
        {"higher version under an earlier key wins",
         {{in_user, u"a", "3.0", "user.exe"}, {in_wow, u"a", "2.9", "wow.exe"}},
         "user.exe"},
        {"no version ranks below a numbered one",
         {{in_user, u"a", "0.1", "numbered.exe"}, {in_wow, u"a", std::nullopt, "none.exe"}},
         "numbered.exe"},
        {"pre-release below its release",
         {{in_user, u"a", "2.0", "release.exe"}, {in_user, u"b", "2.0-beta", "beta.exe"}},
         "release.exe"},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        for (const auto& e : c.entries)
            add_entry(registry, e.where, e.subkey, {"quor Notes", e.version, e.program, {}});
        SCOPED_TRACE(c.label);
        auto found = find_installed_app(registry, "quor Notes");
        // Maps no match to a text no program has, so a miss fails with a readable message instead
        // of a bare empty optional.
        EXPECT_EQ(found ? found->program : std::optional<std::string>("(not found)"),
                  std::optional<std::string>(c.winner));
    }
}

// An entry that can't be read must not hide the entries after it, nor count
// with what could not be read.
struct FaultCase {
    const char* label;
    std::function<void(MemoryRegistry&)> add_faulty_entry;  // a "quor Notes" 9.0 that must not win
};

// Each case puts a faulty 9.0 entry after a non-matching entry and before a 1.0 one in the same
// key, with a 0.5 entry under WOW6432Node. later.exe winning proves two things at once: a scan
// that stopped at the fault would answer wow.exe, and one that counted the faulty entry would
// answer faulty.exe.
TEST(FindInstalledApp, ScanGoesOnPastFaults) {
    const std::u16string key_path(user_uninstall);
    const std::u16string broken = key_path + u"\\broken";
    const Entry faulty{"quor Notes", "9.0", "faulty.exe", {}};
    const auto cu = RegistryRoot::CurrentUser;
    const std::vector<FaultCase> cases = {
        {"enumeration fails at its index",
         [&](MemoryRegistry& r) {
             add_entry(r, in_user, u"broken", faulty);
             // Only index 1 fails; every other index is still enumerated.
             r.fail_enumeration_at(cu, key_path, 1, registry_code::access_denied);
         }},
        {"the entry can't be opened",
         [&](MemoryRegistry& r) {
             add_entry(r, in_user, u"broken", faulty);
             r.fail_open(cu, broken, registry_code::access_denied);
         }},
        {"the entry's name is not valid UTF-16",
         [&](MemoryRegistry& r) { add_entry(r, in_user, std::u16string(u"bad\xD800name"), faulty); }},
        {"the entry's name does not fit the name buffer",
         [&](MemoryRegistry& r) { add_entry(r, in_user, std::u16string(2048, u'x'), faulty); }},
        {"the display name can't be read",
         [&](MemoryRegistry& r) {
             add_entry(r, in_user, u"broken", faulty);
             r.fail_query(cu, broken, u"DisplayName", registry_code::access_denied);
         }},
        {"the display name is a number",
         [&](MemoryRegistry& r) {
             add_entry(r, in_user, u"broken", {std::nullopt, "9.0", "faulty.exe", {}});
             // A Dword DisplayName decodes to nothing, so the entry matches no wanted name.
             r.set(cu, broken, u"DisplayName", RegistryValue{RegistryType::Dword, {1, 0, 0, 0}});
         }},
        {"the version can't be read, so it is empty and ranks lowest",
         [&](MemoryRegistry& r) {
             add_entry(r, in_user, u"broken", faulty);
             r.fail_query(cu, broken, u"DisplayVersion", registry_code::access_denied);
         }},
    };
    for (const auto& c : cases) {
        MemoryRegistry registry;
        add_entry(registry, in_user, u"other", {"quor Maps", "1.0", "maps.exe", {}});
        c.add_faulty_entry(registry);
        add_entry(registry, in_user, u"later", {"quor Notes", "1.0", "later.exe", {}});
        add_entry(registry, in_wow, u"wow", {"quor Notes", "0.5", "wow.exe", {}});
        SCOPED_TRACE(c.label);
        auto found = find_installed_app(registry, "quor Notes");
        EXPECT_EQ(found ? found->program : std::optional<std::string>("(not found)"),
                  std::optional<std::string>("later.exe"));
    }
}

// Enumeration fails with key_deleted from index 1 onward. The entry at index 0 is kept and the
// lookup still returns, with user.exe's 1.0 above the machine entry's 0.9.
TEST(FindInstalledApp, KeyWhoseEveryIndexFailsEndsItsScan) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"a", {"quor Notes", "1.0", "user.exe", {}});
    registry.fail_enumeration_from(RegistryRoot::CurrentUser, user_uninstall, 1, registry_code::key_deleted);
    add_entry(registry, in_machine, u"b", {"quor Notes", "0.9", "machine.exe", {}});
    auto found = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, "user.exe");
}

// A current-user key that can't be opened is skipped as a whole, so its 9.0 entry is never seen
// and the WOW6432Node entry answers.
TEST(FindInstalledApp, UninstallKeyThatCantBeOpenedIsPassedOver) {
    MemoryRegistry registry;
    add_entry(registry, in_user, u"a", {"quor Notes", "9.0", "user.exe", {}});
    registry.fail_open(RegistryRoot::CurrentUser, user_uninstall, registry_code::access_denied);
    add_entry(registry, in_wow, u"b", {"quor Notes", "1.0", "wow.exe", {}});
    auto found = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, "wow.exe");
}

// An empty registry, and one with only entries of another or no DisplayName, both give nullopt.
TEST(FindInstalledApp, NothingInstalledGivesNothing) {
    MemoryRegistry empty;
    EXPECT_EQ(find_installed_app(empty, "quor Notes"), std::nullopt);
    MemoryRegistry others;
    add_entry(others, in_machine, u"x", {"Something Else", "1.0", "x.exe", {}});
    add_entry(others, in_machine, u"nameless", {std::nullopt, "1.0", "y.exe", {}});
    EXPECT_EQ(find_installed_app(others, "quor Notes"), std::nullopt);
}

// Each call reads the registry afresh, so a version changed between calls shows in the next
// answer.
TEST(FindInstalledApp, SeesEveryChangeOfTheRegistry) {
    MemoryRegistry registry;
    EXPECT_FALSE(find_installed_app(registry, "quor Notes"));
    add_entry(registry, in_user, u"a", {"quor Notes", "1.0", {}, {}});
    auto found = find_installed_app(registry, "quor Notes");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0");
    registry.set_string(RegistryRoot::CurrentUser, entry_path(in_user, u"a"), u"DisplayVersion", u"1.1");
    EXPECT_EQ(find_installed_app(registry, "quor Notes")->version, "1.1");
}

// ---- the program on disk, and opening it ----

class ProgramOnDisk : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, and the folder is emptied before and
    // after, keeping each test's files apart.
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("velm-installed-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Creates a small regular file and answers its path as text, the form the registry values
    // hold.
    std::string make_file(const std::string& name) {
        auto path = folder_ / name;
        std::ofstream(path) << "program";
        return path.string();
    }
    // Registers the program as a quoted DisplayIcon with index 0, the form
    // program_from_display_icon takes apart.
    void install(const std::string& program) {
        add_entry(registry_, in_user, u"notes", {"quor Notes", "1.0", "\"" + program + "\",0", {}});
    }

    std::filesystem::path folder_;
    MemoryRegistry registry_;
};

TEST_F(ProgramOnDisk, ExistingFileIsAnswered) {
    auto program = make_file("notes.exe");
    install(program);
    EXPECT_EQ(installed_program_path(registry_, "quor Notes"), program);
}

// The existence check sees through the link to the real file, yet the answer is the link's own
// path, as the registry names it.
TEST_F(ProgramOnDisk, LinkIsFollowedToItsTarget) {
    auto target = make_file("real.exe");
    auto link = (folder_ / "notes.exe").string();
    std::filesystem::create_symlink(target, link);
    install(link);
    EXPECT_EQ(installed_program_path(registry_, "quor Notes"), link);
}

// Only a path that reaches a regular file is answered: a removed file, a folder named like a
// program and a link to nothing all give nullopt.
TEST_F(ProgramOnDisk, MissingFileFolderAndDanglingLinkGiveNothing) {
    auto deleted = make_file("deleted.exe");
    std::filesystem::remove(deleted);
    std::filesystem::create_directories(folder_ / "folder.exe");
    std::filesystem::create_symlink(folder_ / "nowhere.exe", folder_ / "dangling.exe");
    for (std::string name : {"deleted.exe", "folder.exe", "dangling.exe"}) {
        // A fresh registry for each name, since every case writes the same notes subkey.
        MemoryRegistry registry;
        auto path = (folder_ / name).string();
        add_entry(registry, in_user, u"notes", {"quor Notes", "1.0", path, {}});
        EXPECT_EQ(installed_program_path(registry, "quor Notes"), std::nullopt) << name;
        // The lookup itself still names the program.
        EXPECT_EQ(find_installed_app(registry, "quor Notes")->program, path) << name;
    }
}

TEST_F(ProgramOnDisk, NotInstalledGivesNothing) {
    EXPECT_EQ(installed_program_path(registry_, "quor Notes"), std::nullopt);
}

// A catalogue entry whose name repeats its id; the uninstall name is what open_installed_app looks
// up in the registry.
AppEntry catalogue_app(const std::string& id, const std::string& uninstall_name) {
    AppEntry entry;
    entry.id = id;
    entry.name = id;
    entry.release.uninstallName = uninstall_name;
    return entry;
}

// Two entries share the id notes, and only the first one's uninstall name is installed, so success
// shows that the first entry is taken.
TEST_F(ProgramOnDisk, OpensTheProgramOfTheFirstEntryWithTheId) {
    auto program = make_file("notes.exe");
    install(program);
    FakeApp app;
    std::vector<AppEntry> apps = {catalogue_app("maps", "quor Maps"), catalogue_app("notes", "quor Notes"),
                                  catalogue_app("notes", "quor Nothing")};
    EXPECT_TRUE(open_installed_app(app, registry_, apps, "notes").ok());
    EXPECT_EQ(app.opened_files(), std::vector<std::string>{program});
}

// Three failure texts: an id in no entry; a program that isn't installed or isn't on disk, as with
// gone, which is registered but whose file is never created; and the opener's own error behind
// "Couldn't open it: ".
TEST_F(ProgramOnDisk, OpenAnswersItsThreeTexts) {
    auto program = make_file("notes.exe");
    install(program);
    const std::vector<AppEntry> apps = {catalogue_app("notes", "quor Notes"), catalogue_app("maps", "quor Maps"),
                                        catalogue_app("gone", "quor Gone")};
    add_entry(registry_, in_user, u"gone", {"quor Gone", "1.0", (folder_ / "gone.exe").string(), {}});
    struct OpenCase {
        std::string id;
        std::optional<std::string> opener_failure;
        std::string text;
    };
    const std::vector<OpenCase> cases = {
        {"Notes", std::nullopt, "Unknown app."},  // ids are case-sensitive
        {"", std::nullopt, "Unknown app."},
        {"maps", std::nullopt, "Velm can't find the program to open. Try reinstalling it."},
        {"gone", std::nullopt, "Velm can't find the program to open. Try reinstalling it."},
        {"notes", "No application is registered for this file",
         "Couldn't open it: No application is registered for this file"},
    };
    for (const auto& c : cases) {
        FakeApp app;
        // Sets the text the FakeApp's opener fails with, or none for success.
        app.fail_open = c.opener_failure;
        SCOPED_TRACE(c.id);
        auto status = open_installed_app(app, registry_, apps, c.id);
        EXPECT_EQ(status.ok() ? "(success)" : status.error(), c.text);
    }
}

// A string value ends at its first NUL: what follows can't make a document
// pass as a program, or a script as an uninstaller.
TEST_F(ProgramOnDisk, NothingAfterANulInsideAValueCounts) {
    // All three files exist, so each refusal below comes from the NUL, not from a missing file.
    const std::string document = make_file("doc.pdf");
    const std::string program = make_file("notes.exe");
    const std::string script = make_file("unins.bat");
    const std::u16string path = entry_path(in_user, u"notes");
    registry_.add_key(RegistryRoot::CurrentUser, path);
    registry_.set_string(RegistryRoot::CurrentUser, path, u"DisplayName", u"quor Notes");
    registry_.set(RegistryRoot::CurrentUser, path, u"DisplayIcon",
                  raw_value(RegistryType::Sz, utf8_to_utf16(document) + std::u16string(u"\0.exe\0", 6)));
    // With no program there is no uninstaller either, and the version is empty because
    // DisplayVersion was never set.
    EXPECT_EQ(find_installed_app(registry_, "quor Notes"), (InstalledApp{"", std::nullopt, std::nullopt}));
    EXPECT_EQ(installed_program_path(registry_, "quor Notes"), std::nullopt);
    FakeApp app;
    const Status opened = open_installed_app(app, registry_, {catalogue_app("notes", "quor Notes")}, "notes");
    EXPECT_EQ(opened.ok() ? "" : opened.error(), "Velm can't find the program to open. Try reinstalling it.");
    EXPECT_TRUE(app.opened().empty());

    // Now a real program, and an ExpandSz UninstallString that ends at the NUL after the .bat
    // path, so no uninstaller is answered beside it.
    registry_.set_string(RegistryRoot::CurrentUser, path, u"DisplayIcon", utf8_to_utf16(program));
    registry_.set(RegistryRoot::CurrentUser, path, u"UninstallString",
                  raw_value(RegistryType::ExpandSz, utf8_to_utf16(script) + std::u16string(u"\0.exe", 5)));
    EXPECT_EQ(find_installed_app(registry_, "quor Notes"), (InstalledApp{"", program, std::nullopt}));
}

// root_opens staying at zero shows the id is checked against the catalogue before any registry
// root is opened.
TEST(OpenInstalledApp, UnknownIdDoesNotReadTheRegistry) {
    MemoryRegistry registry;
    FakeApp app;
    auto status = open_installed_app(app, registry, {catalogue_app("notes", "quor Notes")}, "maps");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Unknown app.");
    EXPECT_EQ(registry.root_opens(), 0);
    EXPECT_TRUE(app.opened().empty());
}

}  // namespace
}  // namespace velm
