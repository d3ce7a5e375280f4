// The file-backed registry on real files in a temporary folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/installed_apps.h"
#include "catalog/registry_string.h"
#include "common/text.h"
#include "file_registry_fixture.h"
#include "platform/regfile/atomic_file.h"
#include "platform/regfile/file_registry.h"
#include "platform/regfile/reg_encoding.h"
#include "platform/regfile/reg_tree.h"
#include "support/scoped_data_folder.h"
#include "support/unreadable_files.h"

namespace velm::regfile {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view uninstall_path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// A deep key path whose parents exist only through it. Several tests create it, and one also
// writes it in lower case to show that both spellings reach a single section.
constexpr std::u16string_view run_path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Returns the file's raw bytes, so tests can compare whole files byte for byte, including UTF-16
// content and CR LF line ends.
std::string read_text(const fs::path& path) { return velm::testing::read_whole_file(path); }

void write_text(const fs::path& path, const std::string& text) { velm::testing::write_whole_file(path, text); }

// The fixture supplies folders_, registry_ and root_. Each registry root is kept in its own file
// in the registry folder, named after the root, so a test can write a root's file by hand or read
// back exactly what a write produced.
class RegistryFiles : public testing::FileRegistryTest {
protected:
    // The current user's file. A write under RegistryRoot::CurrentUser changes only this file,
    // never the machine's.
    fs::path user_file() const { return folders_.registry / "HKEY_CURRENT_USER.reg"; }
    fs::path machine_file() const { return folders_.registry / "HKEY_LOCAL_MACHINE.reg"; }

    // Opens the key with full access, creating it if needed. On failure it records a test failure
    // carrying the registry's own text and returns null, so the caller can ASSERT on the pointer
    // instead of dereferencing an error.
    std::unique_ptr<RegistryKey> create(RegistryRoot root, std::u16string_view path) {
        auto key = registry_->create_key(root, path, KeyAccess::All);
        EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().text);
        return key.ok() ? std::move(key.value()) : nullptr;
    }
    // Opens for reading only and turns any error into null without failing the test, so a test can
    // expect a key to be absent.
    std::unique_ptr<RegistryKey> open(RegistryRoot root, std::u16string_view path) {
        auto key = registry_->open_key(root, path, KeyAccess::Read);
        return key.ok() ? std::move(key.value()) : nullptr;
    }
};

RegistryValue bytes_value(RegistryType type, std::vector<std::uint8_t> data) { return {type, std::move(data)}; }

// Lays out UTF-16 code units little-endian, two bytes each, and adds no terminating NUL; for
// example u"ab" gives 61,00,62,00. Cases use it to build string values that sz_value would not
// produce, such as one missing its NUL or one holding an unpaired surrogate.
RegistryValue utf16_value(RegistryType type, std::u16string_view units) {
    RegistryValue value{type, {}};
    for (char16_t unit : units) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return value;
}

// One value to write, together with the exact line it must become in the file.
struct RoundTripCase {
    const char* label;
    std::u16string name;
    RegistryValue value;
    std::string line;  // as written to the file
};

// Strings that a quoted line can hold exactly are written quoted. A string a quoted line can't
// carry (a line break, no closing NUL, an unpaired surrogate) falls back to hex(1) with its
// UTF-16LE bytes, so nothing is lost. A DWORD of the wrong length falls back to hex(4), and an
// unnamed type keeps its number in hex(...).
TEST_F(RegistryFiles, EveryValueTypeRoundTripsByteForByte) {
    const std::vector<RoundTripCase> cases = {
        {"REG_SZ", u"DisplayName", sz_value(u"quor Notes 2"), R"("DisplayName"="quor Notes 2")"},
        {"REG_SZ with quotes and backslashes", u"DisplayIcon", sz_value(u"\"C:\\Apps\\notes.exe\",0"),
         R"("DisplayIcon"="\"C:\\Apps\\notes.exe\",0")"},
        {"REG_SZ beyond ASCII", u"Publisher", sz_value(u"Éditions Ωmega 🙂"),
         R"("Publisher"="Éditions Ωmega 🙂")"},
        {"REG_SZ empty", u"Empty", sz_value(u""), R"("Empty"="")"},
        {"default value", u"", sz_value(u"default"), R"(@="default")"},
        {"REG_SZ with a line break goes as hex(1)", u"Lines", sz_value(u"a\nb"),
         R"("Lines"=hex(1):61,00,0a,00,62,00,00,00)"},
        {"REG_SZ without its NUL goes as hex(1)", u"Bare", utf16_value(RegistryType::Sz, u"ab"),
         R"("Bare"=hex(1):61,00,62,00)"},
        {"REG_SZ with an unpaired surrogate goes as hex(1)", u"Broken",
         utf16_value(RegistryType::Sz, std::u16string(u"\xD800\0", 2)), R"("Broken"=hex(1):00,d8,00,00)"},
        {"REG_EXPAND_SZ", u"Path", utf16_value(RegistryType::ExpandSz, std::u16string(u"%A%\0", 4)),
         R"("Path"=hex(2):25,00,41,00,25,00,00,00)"},
        {"REG_MULTI_SZ", u"Lines", utf16_value(RegistryType::MultiSz, std::u16string(u"a\0b\0\0", 5)),
         R"("Lines"=hex(7):61,00,00,00,62,00,00,00,00,00)"},
        {"REG_DWORD", u"EstimatedSize", bytes_value(RegistryType::Dword, {0x00, 0x10, 0x00, 0x00}),
         R"("EstimatedSize"=dword:00001000)"},
        {"REG_DWORD of another length goes as hex(4)", u"Odd", bytes_value(RegistryType::Dword, {1, 2}),
         R"("Odd"=hex(4):01,02)"},
        {"REG_BINARY", u"Blob", bytes_value(RegistryType::Binary, {0x00, 0xff, 0x7f}), R"("Blob"=hex:00,ff,7f)"},
        {"REG_BINARY empty", u"Nothing", bytes_value(RegistryType::Binary, {}), R"("Nothing"=hex:)"},
        {"REG_QWORD", u"Big", bytes_value(RegistryType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}),
         R"("Big"=hex(b):01,02,03,04,05,06,07,08)"},
        {"REG_NONE", u"None", bytes_value(RegistryType::None, {9}), R"("None"=hex(0):09)"},
        {"a type without a name", u"Custom", bytes_value(static_cast<RegistryType>(0x4242), {1}),
         R"("Custom"=hex(4242):01)"},
        {"a name with quotes and backslashes", u"a\"b\\c", sz_value(u"x"), R"("a\"b\\c"="x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from an empty root. Two cases share the name "Lines", so a line left
        // over from an earlier case could otherwise satisfy the find.
        fs::remove(user_file());
        auto key = create(RegistryRoot::CurrentUser, u"Software\\Test");
        EXPECT_TRUE(key);
        if (!key) continue;
        const bool written = key->set_value(c.name, c.value).ok();
        EXPECT_TRUE(written);
        if (!written) continue;
        std::string text = read_text(user_file());
        // Requires a line break on both sides, so the text inside a longer line doesn't count. The
        // header and blank line written before each section guarantee a break before the first
        // value.
        EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
        // Read back through a registry of its own: only the file carries it.
        FileRegistry fresh(folders_);
        auto reopened = fresh.open_key(RegistryRoot::CurrentUser, u"Software\\Test", KeyAccess::Read);
        EXPECT_TRUE(reopened.ok());
        if (!reopened.ok()) continue;
        auto read = reopened.value()->query_value(c.name);
        EXPECT_TRUE(read.ok());
        if (!read.ok()) continue;
        // Equality compares both type and bytes, so a value that comes back as hex(1) text with
        // the wrong type, or with its NUL added or dropped, fails here.
        EXPECT_EQ(read.value(), c.value);
    }
}

// A new file gets the Registry Editor header, one blank line, then the section with its value,
// each line ended by a lone LF.
TEST_F(RegistryFiles, NewFileHasTheFormatHeaderAndTheKey) {
    auto key = create(RegistryRoot::CurrentUser, u"Software\\quor");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(u"Name", sz_value(u"v")).ok());
    EXPECT_EQ(read_text(user_file()),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\quor]\n\"Name\"=\"v\"\n");
    // Only the root that was written gets a file.
    EXPECT_FALSE(fs::exists(machine_file()));
}

// 300 bytes as hex pairs would make a single line far longer than 80 characters. The writer must
// continue the value on further lines, and the reader must join those lines back into the same
// bytes.
TEST_F(RegistryFiles, LongBinaryDataIsWrappedAndReadBack) {
    std::vector<std::uint8_t> bytes(300);
    // Bytes 0 to 255, then 0 to 43 again, so a chunk dropped or repeated at a line wrap changes
    // the data and is caught.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    auto key = create(RegistryRoot::LocalMachine, u"Software\\Blob");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(u"Data", {RegistryType::Binary, bytes}).ok());
    std::string text = read_text(machine_file());
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    auto read = open(RegistryRoot::LocalMachine, u"Software\\Blob")->query_value(u"Data");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().data, bytes);
}

// Two sections name one key in different letter case, including non-ASCII letters (Ä and ä), and a
// value name also appears in two cases. The file must still read as one key holding one value of
// that name.
TEST_F(RegistryFiles, KeyAndValueNamesIgnoreLetterCase) {
    write_text(user_file(),
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\SOFTWARE\\Quor\\Ärger]\n"
               "\"DisplayName\"=\"first\"\n\n"
               "[hkey_current_user\\software\\QUOR\\ärger]\n"
               "\"displayname\"=\"second\"\n"
               "\"Other\"=\"x\"\n");
    auto key = open(RegistryRoot::CurrentUser, u"software\\quor\\ÄRGER");
    ASSERT_TRUE(key);
    auto name = key->query_value(u"DISPLAYNAME");
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(name.value(), sz_value(u"second"));  // the later line wins, as on import
    // One key, under the spelling it was first written with.
    auto parent = open(RegistryRoot::CurrentUser, u"Software\\Quor");
    ASSERT_TRUE(parent);
    // A buffer of 2048 units; only one subkey must be listed, because both sections map to the
    // same key.
    auto first = parent->enumerate_subkey(0, 2048);
    ASSERT_EQ(first.kind, SubkeyEnumeration::Kind::Entry);
    EXPECT_EQ(first.name, u"Ärger");
    EXPECT_EQ(parent->enumerate_subkey(1, 2048).kind, SubkeyEnumeration::Kind::NoMoreEntries);

    // Writing through another spelling changes the same value and adds no key.
    auto writable = create(RegistryRoot::CurrentUser, u"SOFTWARE\\QUOR\\ÄRGER");
    ASSERT_TRUE(writable);
    ASSERT_TRUE(writable->set_value(u"DISPLAYNAME", sz_value(u"third")).ok());
    std::string text = read_text(user_file());
    // After the write, neither section still holds a line for DisplayName with its old text, so
    // the key's two definitions have been merged.
    EXPECT_EQ(text.find("first"), std::string::npos) << text;
    EXPECT_EQ(text.find("second"), std::string::npos) << text;
    EXPECT_NE(text.find("\"DisplayName\"=\"third\""), std::string::npos) << text;  // the first spelling stays
    auto again = open(RegistryRoot::CurrentUser, u"Software\\Quor\\ärger");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->query_value(u"DisplayName").value(), sz_value(u"third"));
    // Other, defined only in the second section, survives the rewrite.
    EXPECT_EQ(again->query_value(u"Other").value(), sz_value(u"x"));
}

// Sections come children before parents and in mixed case, yet build one tree. Subkeys of K are
// listed as A then B, the order in which the file first names them. Other is a sibling of K, not a
// child, so it isn't listed.
TEST_F(RegistryFiles, SectionsInAnyOrderMakeOneTree) {
    write_text(user_file(),
               "[HKEY_CURRENT_USER\\K\\A\\X]\n\"v\"=\"ax\"\n"
               "[HKEY_CURRENT_USER\\K\\B]\n\"v\"=\"b\"\n"
               "[HKEY_CURRENT_USER\\Other]\n"
               "[hkey_current_user\\k\\a]\n\"v\"=\"a\"\n"
               "[HKEY_CURRENT_USER\\K\\a\\Y]\n\"v\"=\"ay\"\n"
               "[HKEY_CURRENT_USER\\K]\n\"v\"=\"k\"\n");
    auto k = open(RegistryRoot::CurrentUser, u"K");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->query_value(u"v").value(), sz_value(u"k"));
    // Listed as "A", the spelling of the first section that names it (K\A\X), even though a later
    // section spells it in lower case.
    EXPECT_EQ(k->enumerate_subkey(0, 2048).name, u"A");
    EXPECT_EQ(k->enumerate_subkey(1, 2048).name, u"B");
    EXPECT_EQ(k->enumerate_subkey(2, 2048).kind, SubkeyEnumeration::Kind::NoMoreEntries);
    // open_subkey with a lower-case "a" finds the key first written as "A"; the section spelled
    // hkey_current_user\k\a supplies its value.
    auto a = k->open_subkey(u"a", KeyAccess::Read);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value()->query_value(u"v").value(), sz_value(u"a"));
    EXPECT_EQ(a.value()->enumerate_subkey(0, 2048).name, u"X");
    EXPECT_EQ(a.value()->enumerate_subkey(1, 2048).name, u"Y");
    // Y comes from a section spelled K\a\Y and is found through yet another spelling.
    auto y = open(RegistryRoot::CurrentUser, u"k\\A\\y");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->query_value(u"v").value(), sz_value(u"ay"));
}

TEST_F(RegistryFiles, MissingKeysValuesAndFiles) {
    // Nothing has been written yet, so the current user's file doesn't exist.
    EXPECT_EQ(registry_->open_key(RegistryRoot::CurrentUser, u"Software", KeyAccess::Read).error().code,
              registry_code::file_not_found);
    // A missing file is an empty root, which itself exists.
    auto root = open(RegistryRoot::LocalMachine, u"");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->enumerate_subkey(0, 2048).kind, SubkeyEnumeration::Kind::NoMoreEntries);
    auto key = create(RegistryRoot::CurrentUser, u"Software\\A");
    ASSERT_TRUE(key);
    // A missing value gets the same code as a missing key, with this exact message text; deleting
    // a missing value fails the same way.
    auto missing = key->query_value(u"Nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, registry_code::file_not_found);
    EXPECT_EQ(missing.error().text, "The system cannot find the file specified. (os error 2)");
    auto deleted = key->delete_value(u"Nope");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().code, registry_code::file_not_found);
    // Parents exist through their children.
    EXPECT_TRUE(open(RegistryRoot::CurrentUser, u"Software"));
    // Software\A was created with no values or children, so it has nothing to list.
    auto enumerated = open(RegistryRoot::CurrentUser, u"Software\\A")->enumerate_subkey(0, 2048);
    EXPECT_EQ(enumerated.kind, SubkeyEnumeration::Kind::NoMoreEntries);
}

// Access is checked on each handle. A Read handle refuses set and delete, and a SetValue handle
// refuses query, each with access_denied, while other handles can still write the same key.
TEST_F(RegistryFiles, ReadOnlyKeysRefuseWritesAndSetOnlyKeysRefuseReads) {
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\A")->set_value(u"V", sz_value(u"1")).ok());
    auto read_only = open(RegistryRoot::CurrentUser, u"Software\\A");
    EXPECT_EQ(read_only->set_value(u"V", sz_value(u"2")).error().code, registry_code::access_denied);
    EXPECT_EQ(read_only->delete_value(u"V").error().code, registry_code::access_denied);
    auto set_only = registry_->create_key(RegistryRoot::CurrentUser, u"Software\\A", KeyAccess::SetValue);
    ASSERT_TRUE(set_only.ok());
    EXPECT_EQ(set_only.value()->query_value(u"V").error().code, registry_code::access_denied);
    EXPECT_TRUE(set_only.value()->set_value(u"V", sz_value(u"3")).ok());
    // The value written through the set-only handle reached the file.
    EXPECT_EQ(open(RegistryRoot::CurrentUser, u"Software\\A")->query_value(u"V").value(), sz_value(u"3"));
}

// A handle answers from what the file held when it was opened. Later writes through other handles
// show only in keys opened afterwards.
TEST_F(RegistryFiles, OpenedKeyAnswersFromTheFileAsItWasWhenOpened) {
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\A")->set_value(u"V", sz_value(u"old")).ok());
    auto snapshot = open(RegistryRoot::CurrentUser, u"Software\\A");
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\A")->set_value(u"V", sz_value(u"new")).ok());
    EXPECT_EQ(snapshot->query_value(u"V").value(), sz_value(u"old"));
    EXPECT_EQ(open(RegistryRoot::CurrentUser, u"Software\\A")->query_value(u"V").value(), sz_value(u"new"));
}

// Subkey names of 2047 and 2048 units, with a buffer of 2048. The first fits; the second fails
// with more_data, so a name fits only if it is shorter than the buffer. The failure affects only
// that index: index 2 still returns the next name.
TEST_F(RegistryFiles, NameLongerThanTheBufferFailsWithMoreData) {
    std::string long_name(2047, 'n');
    write_text(user_file(), "[HKEY_CURRENT_USER\\K\\" + long_name + "]\n[HKEY_CURRENT_USER\\K\\" + long_name +
                                "x]\n[HKEY_CURRENT_USER\\K\\after]\n");
    auto key = open(RegistryRoot::CurrentUser, u"K");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->enumerate_subkey(0, 2048).kind, SubkeyEnumeration::Kind::Entry);
    auto too_long = key->enumerate_subkey(1, 2048);
    EXPECT_EQ(too_long.kind, SubkeyEnumeration::Kind::Failed);
    EXPECT_EQ(too_long.error.code, registry_code::more_data);
    EXPECT_EQ(key->enumerate_subkey(2, 2048).name, u"after");
}

TEST_F(RegistryFiles, DamagedFileIsReadAsFarAsItCanBe) {
    // Damaged value lines: text before any header, an unterminated string, non-hex digits, a
    // nine-digit dword, a type that isn't hex, no equals sign, and text after the closing quote.
    // Damaged or foreign headers: one unclosed, one under another root, one with an empty path
    // component, and a deletion section. Continuation cases: a proper two-line hex(7), a backslash
    // directly before a header, and an empty hex at the end of a file with no final line break.
    std::string damaged =
        "Windows Registry Editor Version 5.00\n"
        "\"Orphan\"=\"before any key\"\n"
        "garbage line without meaning\n"
        "\x01\x02\x7f binary noise\n"
        "[HKEY_CURRENT_USER\\Software\\Good]\n"
        "\"Kept\"=\"yes\"\n"
        "\"Unterminated\"=\"no end\n"
        "\"BadHex\"=hex:zz,01\n"
        "\"BadDword\"=dword:123456789\n"
        "\"BadType\"=hex(xyz):01\n"
        "\"NoEquals\" \"x\"\n"
        "\"Trailing\"=\"x\" junk\n"
        "\"AlsoKept\"=dword:0000002a\n"
        "[HKEY_CURRENT_USER\\Software\\Unclosed\n"
        "\"Lost\"=\"the header above is damaged\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\WrongRoot]\n"
        "\"Lost\"=\"another root\"\n"
        "[HKEY_CURRENT_USER\\Software\\\\Empty]\n"
        "\"Lost\"=\"empty component\"\n"
        "[-HKEY_CURRENT_USER\\Software\\Removed]\n"
        "\"Lost\"=\"a removed key\"\n"
        "[HKEY_CURRENT_USER\\Software\\Good]\n"
        "\"Multi\"=hex(7):61,00,00,\\\n"
        "  00,00,00\n"
        "\"Cut\"=hex:01,02,\\\n"
        "[HKEY_CURRENT_USER\\Software\\After]\n"
        "\"Found\"=\"the stray backslash swallows no header\"\n"
        "\"Weird\"=hex:";
    write_text(user_file(), damaged);
    auto good = open(RegistryRoot::CurrentUser, u"Software\\Good");
    ASSERT_TRUE(good);
    // Good lines around the damaged ones are still read, and AlsoKept sits after them all.
    EXPECT_EQ(good->query_value(u"Kept").value(), sz_value(u"yes"));
    EXPECT_EQ(good->query_value(u"AlsoKept").value(), (RegistryValue{RegistryType::Dword, {0x2a, 0, 0, 0}}));
    // The continued hex(7) joins its two lines into six bytes.
    EXPECT_EQ(good->query_value(u"Multi").value(), (RegistryValue{RegistryType::MultiSz, {0x61, 0, 0, 0, 0, 0}}));
    // None of these names has a value under Good. This includes Orphan, which came before any
    // header, and Cut, whose trailing backslash met a header instead of more hex.
    for (auto name : {u"Unterminated", u"BadHex", u"BadDword", u"BadType", u"NoEquals", u"Trailing", u"Orphan", u"Cut"})
        EXPECT_FALSE(good->query_value(name).ok()) << utf16_to_utf8(name);
    auto after = open(RegistryRoot::CurrentUser, u"Software\\After");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->query_value(u"Found").ok());
    // An empty hex: as the very last line, with no line break after it, reads as empty binary
    // data.
    EXPECT_EQ(after->query_value(u"Weird").value(), (RegistryValue{RegistryType::Binary, {}}));
    // None of these damaged, foreign or deleting headers makes a key under the current user.
    for (auto path : {u"Software\\Unclosed", u"Software\\WrongRoot", u"Software\\Empty", u"Software\\Removed"})
        EXPECT_FALSE(open(RegistryRoot::CurrentUser, path)) << utf16_to_utf8(path);

    // A write changes its own line and keeps every line it can't read.
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\Good")->set_value(u"Kept", sz_value(u"changed")).ok());
    std::string rewritten = read_text(user_file());
    // The write also ends the unterminated last line with a line break. Every other byte is kept,
    // except the one changed line.
    std::string expected = damaged + "\n";
    // 12 is the length of "Kept"="yes", quotes included.
    expected.replace(expected.find("\"Kept\"=\"yes\""), 12, "\"Kept\"=\"changed\"");
    EXPECT_EQ(rewritten, expected);
}

TEST_F(RegistryFiles, ByteNoiseNeverBreaksAReader) {
    // Every cut of a valid file, and the file with each byte flipped, reads without fault.
    std::string valid =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A\\B]\n\"S\"=\"t\\\\\\\"x\"\n"
        "\"D\"=dword:00000001\n\"H\"=hex(7):61,00,00,00,\\\n  00,00\n@=\"d\"\n\"X\"=-\n";
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        // parse_reg_tree is given the root's name directly. Every prefix, from empty to whole,
        // must yield a tree, including cuts inside escapes and inside the continued hex value.
        auto tree = parse_reg_tree(std::string_view(valid).substr(0, cut), "HKEY_CURRENT_USER");
        ASSERT_TRUE(tree);
    }
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Each replacement is a character the parser treats specially: NUL, the escape, the quote,
        // the header brackets, the line break, the hex separator, and a byte that is never valid
        // UTF-8.
        for (char replacement : {'\0', '\\', '"', '[', ']', '\n', '\xff', ','}) {
            std::string changed = valid;
            changed[i] = replacement;
            ASSERT_TRUE(parse_reg_tree(changed, "HKEY_CURRENT_USER"));
        }
    }
}

// A hand-kept file with CR LF ends and comments. Writes keep its line ends, comments and blank
// lines; change a value on its own line; drop the line of a deleted value; put a new value after
// the section's last non-blank line; and add a new section at the end after one blank line.
TEST_F(RegistryFiles, CommentsAndHandLayoutSurviveWrites) {
    std::string hand =
        "Windows Registry Editor Version 5.00\r\n"
        "; my apps, written by hand\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Mine]\r\n"
        "\"A\"=\"1\"\r\n"
        "; keep me\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"B\"=\"2\"\r\n";
    write_text(user_file(), hand);
    auto mine = create(RegistryRoot::CurrentUser, u"Software\\Mine");
    // New is added before A is deleted; the expected text shows New landing after the comment,
    // before the blank line that separates the sections.
    ASSERT_TRUE(mine->set_value(u"New", sz_value(u"3")).ok());
    ASSERT_TRUE(mine->delete_value(u"A").ok());
    auto other = create(RegistryRoot::CurrentUser, u"Software\\Other");
    ASSERT_TRUE(other->set_value(u"B", sz_value(u"changed in place")).ok());
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\Third")->set_value(u"C", sz_value(u"4")).ok());
    EXPECT_EQ(read_text(user_file()),
              "Windows Registry Editor Version 5.00\r\n"
              "; my apps, written by hand\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Mine]\r\n"
              "; keep me\r\n"
              "\"New\"=\"3\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
              "\"B\"=\"changed in place\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Third]\r\n"
              "\"C\"=\"4\"\r\n");
}

// A hand-written file need not end in a line break. Its last line must read
// the same once a write gives it one: a lone "\r" at the end is not part of
// the line, and a header with more after its "]" must not become readable.
TEST_F(RegistryFiles, LastLineWithoutALineBreakReadsTheSameAfterAWrite) {
    // The file up to the section whose last line is under test.
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Mine]\r\n";
    // What a write of Third must append: a blank line, then the new section, in the file's CR LF
    // style.
    const std::string third = "\r\n[HKEY_CURRENT_USER\\Software\\Third]\r\n\"C\"=\"4\"\r\n";
    struct Case {
        const char* label;
        std::string last_line;
        std::string written_as;
        // Whether the text after the last line break reads as the header of Software\Odd. Only a
        // "]" at the very end, with nothing after it, makes a header.
        bool odd_key_exists;
    } cases[] = {
        {"no line break", "\"A\"=\"1\"", "\"A\"=\"1\"\r\n", false},
        {"a lone carriage return", "\"A\"=\"1\"\r", "\"A\"=\"1\"\r\n", false},
        {"a header with a carriage return after it", "\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Odd]\r\r",
         "\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Odd]\r\r\n", false},
        {"a readable header", "\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Odd]",
         "\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Odd]\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(user_file(), head + c.last_line);
        // Checked both before the write and after it, so the file reads the same in both of its
        // forms.
        EXPECT_EQ(open(RegistryRoot::CurrentUser, u"Software\\Odd") != nullptr, c.odd_key_exists);
        const bool third_written =
            create(RegistryRoot::CurrentUser, u"Software\\Third")->set_value(u"C", sz_value(u"4")).ok();
        EXPECT_TRUE(third_written);
        if (!third_written) continue;
        // Only a line break is added to the last line; everything else, stray carriage returns
        // included, is kept.
        EXPECT_EQ(read_text(user_file()), head + c.written_as + third);
        auto mine = open(RegistryRoot::CurrentUser, u"Software\\Mine");
        EXPECT_NE(mine, nullptr);
        if (mine == nullptr) continue;
        auto a = mine->query_value(u"A");
        EXPECT_TRUE(a.ok());
        if (!a.ok()) continue;
        EXPECT_EQ(a.value(), sz_value(u"1"));
        EXPECT_EQ(open(RegistryRoot::CurrentUser, u"Software\\Odd") != nullptr, c.odd_key_exists);
    }
}

// Creating a key writes its empty section just once. A second create in another spelling adds
// nothing, and neither does a create of a parent that already exists through its child.
TEST_F(RegistryFiles, CreateKeyWritesAnEmptySectionOnce) {
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, run_path));
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"software\\microsoft\\windows\\currentversion\\run"));
    ASSERT_TRUE(create(RegistryRoot::CurrentUser, u"Software\\Microsoft"));  // exists through its child
    EXPECT_EQ(read_text(user_file()),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n");
    EXPECT_TRUE(open(RegistryRoot::CurrentUser, run_path));
}

TEST_F(RegistryFiles, PathsThatCantBeWrittenAreRefused) {
    // An empty component, a leading or trailing separator, an unpaired surrogate and a line break
    // are each refused by create_key with invalid_parameter.
    for (std::u16string path : {std::u16string(u"A\\\\B"), std::u16string(u"\\A"), std::u16string(u"A\\"),
                                std::u16string(u"Bad\xD800"), std::u16string(u"Line\nBreak")}) {
        auto key = registry_->create_key(RegistryRoot::CurrentUser, path, KeyAccess::All);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().code, registry_code::invalid_parameter);
    }
    auto key = create(RegistryRoot::CurrentUser, u"Ok");
    // Value names are checked too: a lone low surrogate is refused.
    EXPECT_EQ(key->set_value(std::u16string(u"bad\xDC00"), sz_value(u"x")).error().code,
              registry_code::invalid_parameter);
    // Holds whether or not the file exists, as long as the refused name never reached it.
    EXPECT_FALSE(fs::exists(user_file()) && read_text(user_file()).find("bad") != std::string::npos);
}

// A folder where the file should be makes reading fail with registry_io_failed and the system's
// message. create_key fails the same way instead of replacing the folder.
TEST_F(RegistryFiles, UnreadableFileFailsWithTheSystemsText) {
    fs::create_directories(user_file());  // a folder where the file should be
    auto key = registry_->open_key(RegistryRoot::CurrentUser, u"Software", KeyAccess::Read);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().code, registry_code::registry_io_failed);
    EXPECT_EQ(key.error().text, "Is a directory (os error 21)");
    auto written = registry_->create_key(RegistryRoot::CurrentUser, u"Software", KeyAccess::All);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, registry_code::registry_io_failed);
}

TEST_F(RegistryFiles, AnythingButARegularFileWithinTheBoundIsUnreadableAndNeverWrittenOver) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"v\"=\"1\"\n";
    // unreadable_files() lists each kind of path the registry must not read; registry_file_limit
    // sets the size the oversized kind goes beyond.
    for (const auto& file : velm::testing::unreadable_files()) {
        SCOPED_TRACE(file.name);
        fs::remove_all(folders_.registry);
        velm::testing::make_unreadable_file(file, user_file(), text, registry_file_limit);
        // Recorded before any call: the kind of entry, without following links, and the size only
        // when it is a regular file.
        const auto kind_before = fs::symlink_status(user_file()).type();
        const auto size_before = fs::is_regular_file(fs::symlink_status(user_file())) ? fs::file_size(user_file()) : 0;

        auto key = registry_->open_key(RegistryRoot::CurrentUser, u"Software\\Kept", KeyAccess::Read);
        // A success is written as 0, so it shows as a mismatch with the expected code.
        EXPECT_EQ(key.ok() ? 0 : key.error().code, registry_code::registry_io_failed);
        auto created = registry_->create_key(RegistryRoot::CurrentUser, u"Software\\New", KeyAccess::All);
        EXPECT_EQ(created.ok() ? 0 : created.error().code, registry_code::registry_io_failed);
        // The installed-app lookup finds nothing rather than reading through the unreadable file.
        EXPECT_EQ(find_installed_app(*registry_, "anything"), std::nullopt);

        // The path is still the same kind of entry, so no write replaced a link, folder or device
        // with a file.
        EXPECT_EQ(fs::symlink_status(user_file()).type(), kind_before);
        if (file.kind == velm::testing::UnreadableKind::Oversized) {
            EXPECT_EQ(fs::file_size(user_file()), size_before);
        }
        if (file.kind == velm::testing::UnreadableKind::LinkToDevZero) {
            EXPECT_EQ(fs::read_symlink(user_file()), "/dev/zero");
        }
    }
}

// ---- the forms of Registry Editor's own files ----

std::string utf16le_file(std::string_view text) {
    // The UTF-16LE byte-order mark, then each code unit, low byte first.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : utf8_to_utf16(text)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// A UTF-16LE file with its byte-order mark and CR LF is decoded before parsing. A later write
// keeps the old bytes and adds its lines in UTF-16LE.
TEST_F(RegistryFiles, Utf16ExportIsReadAsItsContentSaysAndWrittenBackInUtf16) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes]\r\n"
        "\"DisplayName\"=\"quor Notes \u00e9dition\"\r\n"
        "\"DisplayVersion\"=\"2.0\"\r\n"
        "\"DisplayIcon\"=\"C:\\\\Apps\\\\notes.exe,0\"\r\n\r\n";
    write_text(user_file(), utf16le_file(text));
    // The name is given with É while the file says é, so the match also ignores case beyond ASCII.
    EXPECT_EQ(find_installed_app(*registry_, "quor Notes \u00c9dition"),
              (InstalledApp{"2.0", R"(C:\Apps\notes.exe)", std::nullopt}));

    auto key = create(RegistryRoot::CurrentUser, run_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(u"Velm", sz_value(u"velm.exe --background")).ok());
    const std::string written = read_text(user_file());
    // The whole old content, byte-order mark included, is the head of the new file.
    EXPECT_EQ(written.substr(0, utf16le_file(text).size()), utf16le_file(text)) << "the old content, byte for byte";
    // An even length shows that no single-byte text was appended.
    EXPECT_EQ(written.size() % 2, 0u);
    EXPECT_EQ(written.find("Velm\""), std::string::npos) << "no UTF-8 line was added";
    // substr(2) drops the byte-order mark that utf16le_file adds, leaving just the line's UTF-16LE
    // bytes.
    EXPECT_NE(written.find(utf16le_file("\"Velm\"=\"velm.exe --background\"\r\n").substr(2)), std::string::npos);
    EXPECT_EQ(find_installed_app(*registry_, "quor Notes")->version, "2.0");
}

// Big-endian units, high byte first, with the FE FF mark only when asked for.
std::string utf16be_file(std::string_view text, bool with_bom) {
    std::string bytes = with_bom ? "\xFE\xFF" : "";
    for (char16_t unit : utf8_to_utf16(text)) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

// Each file is refused with registry_corrupt on both read and create, and its bytes are left
// unchanged.
TEST_F(RegistryFiles, FilesInNoEncodingWeWriteAreTheReadErrorAndKeptAsTheyAre) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string export_text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n";
    const Case cases[] = {
        {"odd number of bytes", utf16le_file("Windows Registry Editor Version 5.00\r\n") + "x"},
        {"unpaired surrogate", utf16le_file("[HKEY_CURRENT_USER\\A]\r\n") + std::string("\x00\xD8\x41\x00", 4)},
        // Only UTF-16LE with its byte-order mark is read as UTF-16; any other
        // file must be UTF-8, or lines of UTF-8 would be written into it.
        {"UTF-16BE with its byte-order mark", utf16be_file(export_text, true)},
        {"UTF-16BE without a byte-order mark", utf16be_file(export_text, false)},
        {"UTF-16LE without a byte-order mark", utf16le_file(export_text).substr(2)},
        {"Latin-1", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"\xE9t\xE9\"\r\n"},
        {"a NUL byte in UTF-8 text",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"1\"" + std::string(1, '\0') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(user_file(), c.bytes);
        auto key = registry_->open_key(RegistryRoot::CurrentUser, u"A", KeyAccess::Read);
        EXPECT_EQ(key.ok() ? 0 : key.error().code, registry_code::registry_corrupt);
        auto created = registry_->create_key(RegistryRoot::CurrentUser, u"B", KeyAccess::All);
        EXPECT_EQ(created.ok() ? 0 : created.error().code, registry_code::registry_corrupt);
        // The bytes are unchanged, so the failed create_key didn't rewrite the file.
        EXPECT_EQ(read_text(user_file()), c.bytes);
    }
}

// The check runs eight bytes at a time over ASCII: a fault must be found at
// any offset, and text beyond ASCII must pass wherever it falls.
TEST(RegFileEncoding, Utf8TextIsCheckedAtEveryOffset) {
    struct Case {
        const char* name;
        std::string inserted;
        bool readable;
    };
    const Case cases[] = {
        {"two-byte character", "\xC3\xA9", true},
        {"four-byte character", "\xF0\x9F\x99\x82", true},
        {"run of characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\xC3\x89", true},
        {"NUL", std::string(1, '\0'), false},
        {"lone continuation byte", "\x80", false},
        {"cut sequence", "\xE2\x82", false},
        {"overlong form", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
    };
    // ASCII only. Inserting at offsets 0 to 20 puts each sequence at every position within an
    // eight-byte block and across block edges.
    const std::string ascii = "[HKEY_CURRENT_USER\\Software\\A]\n\"v\"=\"0123456789\"\n";
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 20; ++at) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::string text = ascii;
            text.insert(at, c.inserted);
            auto decoded = decode_reg_file(text);
            EXPECT_EQ(decoded.ok(), c.readable);
            if (decoded.ok()) {
                // Valid UTF-8 passes through as it was, not re-encoded.
                EXPECT_EQ(decoded.value().text, text);
            }
        }
    }
}

// A file a person keeps elsewhere and links in: a write changes the linked
// file in place of the link, and keeps its mode and its byte-order mark.
TEST_F(RegistryFiles, WriteGoesToTheLinkedFileAndKeepsItsModeAndByteOrderMark) {
    // Outside the registry folder. The link to it is relative, so it resolves from the registry
    // folder's own location.
    const fs::path kept = root_ / "kept" / "mine.reg";
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"v\"=\"1\"\n";
    write_text(kept, text);
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(folders_.registry);
    fs::create_symlink(fs::path("..") / "kept" / "mine.reg", user_file());

    auto key = create(RegistryRoot::CurrentUser, run_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(u"Velm", sz_value(u"velm.exe")).ok());

    EXPECT_TRUE(fs::is_symlink(user_file()));
    EXPECT_EQ(fs::read_symlink(user_file()), fs::path("..") / "kept" / "mine.reg");
    const std::string written = read_text(kept);
    // The mark and the old text come through unchanged at the head of the file.
    EXPECT_EQ(written.substr(0, text.size()), text);
    EXPECT_NE(written.find("\"Velm\"=\"velm.exe\"\n"), std::string::npos);
    // The mode set above, owner read-write and group read, survives the rewrite.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Its lock lies beside it too, so that every name of the file shares it.
    std::set<std::string> beside;
    for (const auto& item : fs::directory_iterator(kept.parent_path())) beside.insert(item.path().filename());
    // The file and its lock are the only entries beside the target, so no temporary is left in
    // that folder.
    EXPECT_EQ(beside, (std::set<std::string>{"mine.reg", "mine.reg.lock"}));
    auto read = open(RegistryRoot::CurrentUser, u"Software\\Kept");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->query_value(u"v").ok());
}

TEST_F(RegistryFiles, ANewFileTakesTheUsualModeAndAnExistingOneKeepsItsOwn) {
    auto key = create(RegistryRoot::CurrentUser, u"Software\\A");
    ASSERT_TRUE(key);
    // A new file's mode must be 0644 less the process umask; for example, a umask of 022 leaves
    // 0644.
    const auto mode = fs::status(user_file()).permissions() & fs::perms::all;
    // umask can only be read by setting it, so it is set to 0 and the old mask restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(mode), 0644 & ~mask);
    fs::permissions(user_file(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(key->set_value(u"v", sz_value(u"1")).ok());
    EXPECT_EQ(fs::status(user_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// "[-Key]" deletes the key and everything below it as the lines before it
// defined them; sections after it define the key anew.
TEST_F(RegistryFiles, DeletedKeySectionRemovesWhatCameBefore) {
    write_text(user_file(),
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\A]\n\"v\"=\"1\"\n\n"
               "[HKEY_CURRENT_USER\\Software\\A\\B]\n\"w\"=\"2\"\n\n"
               "[HKEY_CURRENT_USER\\Software\\Other]\n\"o\"=\"3\"\n\n"
               "[-hkey_current_user\\software\\a]\n\n"
               "[HKEY_CURRENT_USER\\Software\\A\\C]\n\"x\"=\"4\"\n\n"
               "[-HKEY_CURRENT_USER\\Software\\Missing]\n");
    struct Case {
        const char* name;
        std::u16string key;
        std::u16string value;
        int expected;  // 0: the value is there; else the error code
    };
    // The deletion hides A, its value and its subkey B. C, defined after the deletion, and Other,
    // never deleted, remain.
    const Case cases[] = {
        {"value of the deleted key", u"Software\\A", u"v", registry_code::file_not_found},
        {"subkey of the deleted key", u"Software\\A\\B", u"w", registry_code::file_not_found},
        {"subkey defined after the deletion", u"Software\\A\\C", u"x", 0},
        {"another key", u"Software\\Other", u"o", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened directly (a read of that subtree only) and from above.
        auto direct = registry_->open_key(RegistryRoot::CurrentUser, c.key, KeyAccess::Read);
        int code = direct.ok() ? 0 : direct.error().code;
        if (direct.ok()) {
            auto value = direct.value()->query_value(c.value);
            code = value.ok() ? 0 : value.error().code;
        }
        EXPECT_EQ(code, c.expected);
        auto software = open(RegistryRoot::CurrentUser, u"Software");
        EXPECT_TRUE(software);
        if (!software) continue;
        // substr(9) drops "Software\" (nine characters), so the same path is opened relative to
        // Software.
        auto below = software->open_subkey(c.key.substr(9), KeyAccess::Read);
        int code_below = below.ok() ? 0 : below.error().code;
        if (below.ok()) {
            auto value = below.value()->query_value(c.value);
            code_below = value.ok() ? 0 : value.error().code;
        }
        EXPECT_EQ(code_below, c.expected);
    }
    auto software = open(RegistryRoot::CurrentUser, u"Software");
    ASSERT_TRUE(software);
    // Other is now listed first, because A counts only from the A\C section, which comes after
    // Other's.
    EXPECT_EQ(software->enumerate_subkey(0, 2048).name, u"Other");
    EXPECT_EQ(software->enumerate_subkey(1, 2048).name, u"A");

    // A write to the deleted key lands after the deletion, where it counts.
    auto key = create(RegistryRoot::CurrentUser, u"Software\\A\\B");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(u"w", sz_value(u"new")).ok());
    // Read back through a new handle, the value is there; deleting it through the same handle then
    // removes it again.
    auto read = open(RegistryRoot::CurrentUser, u"Software\\A\\B");
    ASSERT_TRUE(read);
    auto value = read->query_value(u"w");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), sz_value(u"new"));
    EXPECT_TRUE(key->delete_value(u"w").ok());
    EXPECT_FALSE(open(RegistryRoot::CurrentUser, u"Software\\A\\B")->query_value(u"w").ok());
}

// ---- atomic replacement and concurrent writers ----

TEST_F(RegistryFiles, ReadersNeverSeeAPartialFile) {
    // A reader thread reads the file in a loop while 200 writes each add a 400-unit value. A read
    // counts as partial unless it starts with the header, ends in a line break, still holds Start,
    // and has no fewer V values than the read before.
    auto key = create(RegistryRoot::CurrentUser, u"Software\\Busy");
    ASSERT_TRUE(key->set_value(u"Start", sz_value(u"x")).ok());
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::size_t last_count = 0;
        while (!done.load()) {
            std::string text = read_text(user_file());
            ++reads;
            std::size_t count = 0;
            // Counts each occurrence of a quote followed by V, one per written value. Values only
            // accumulate, so the count must never fall.
            for (std::size_t at = text.find("\"V"); at != std::string::npos; at = text.find("\"V", at + 1)) ++count;
            bool whole = text.rfind("Windows Registry Editor Version 5.00\n", 0) == 0 && text.back() == '\n' &&
                         text.find("\"Start\"=\"x\"\n") != std::string::npos && count >= last_count;
            if (!whole) ++partial;
            last_count = count;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(key->set_value(u"V" + utf8_to_utf16(std::to_string(i)), sz_value(std::u16string(400, u'x'))).ok());
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
    // No temporary is left beside the file.
    for (const auto& item : fs::directory_iterator(folders_.registry)) {
        auto name = item.path().filename().string();
        // Besides the file, only its lock may remain; any other name is a leftover temporary.
        EXPECT_TRUE(name == "HKEY_CURRENT_USER.reg" || name == "HKEY_CURRENT_USER.reg.lock") << name;
    }
}

// Eight threads, each with its own FileRegistry, write 25 values into their own keys of one file.
// Every value must be there afterwards, so no write may replace the file from a state that misses
// another thread's change.
TEST_F(RegistryFiles, ConcurrentWritersInOneProcessLoseNoChange) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([this, t] {
            FileRegistry own(folders_);  // each thread with its own registry object, as jobs have
            for (int i = 0; i < 25; ++i) {
                auto key = own.create_key(RegistryRoot::CurrentUser, u"Software\\T" + utf8_to_utf16(std::to_string(t)),
                                          KeyAccess::All);
                ASSERT_TRUE(key.ok());
                ASSERT_TRUE(key.value()->set_value(u"V" + utf8_to_utf16(std::to_string(i)), sz_value(u"x")).ok());
            }
        });
    }
    for (auto& writer : writers) writer.join();
    for (int t = 0; t < 8; ++t) {
        auto key = open(RegistryRoot::CurrentUser, u"Software\\T" + utf8_to_utf16(std::to_string(t)));
        EXPECT_TRUE(key) << t;
        if (!key) continue;
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE(key->query_value(u"V" + utf8_to_utf16(std::to_string(i))).ok()) << t << " " << i;
    }
}

// Four forked children, each with its own FileRegistry, write 20 values into one key of the
// machine file. Names are P followed by p*100+i, so none collide; for example, child 2's fifth
// write is P204.
TEST_F(RegistryFiles, ConcurrentWriterProcessesLoseNoChange) {
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileRegistry own(folders_);
            int failures = 0;
            for (int i = 0; i < 20; ++i) {
                auto key = own.create_key(RegistryRoot::LocalMachine, u"Software\\Shared", KeyAccess::All);
                if (!key.ok() ||
                    !key.value()->set_value(u"P" + utf8_to_utf16(std::to_string(p * 100 + i)), sz_value(u"x")).ok())
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto key = open(RegistryRoot::LocalMachine, u"Software\\Shared");
    ASSERT_TRUE(key);
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(key->query_value(u"P" + utf8_to_utf16(std::to_string(p * 100 + i))).ok()) << p << " " << i;
}

// ---- the environment ----

TEST(RegistryFolders, NamedByTheEnvironment) {
    // An empty registry field means resolution must fail. The folder comes from VELM_REGISTRY_DIR,
    // then XDG_CONFIG_HOME, then HOME, then the account's home, and only absolute values count.
    // Autostart follows XDG_CONFIG_HOME, then the homes, and with only the explicit folder it
    // falls back to that folder's autostart.
    struct Case {
        const char* label;
        std::map<std::string, std::string> variables;
        std::optional<std::string> account_home;
        std::string registry;  // empty: no folder
        std::string autostart;
    };
    const std::vector<Case> cases = {
        {"explicit folder",
         {{"VELM_REGISTRY_DIR", "/r"}, {"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
         "/a",
         "/r",
         "/c/autostart"},
        {"XDG configuration home",
         {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
         "/a",
         "/c/app.quor.velm/registry",
         "/c/autostart"},
        {"relative XDG home is ignored",
         {{"XDG_CONFIG_HOME", "relative/c"}, {"HOME", "/h"}},
         "/a",
         "/h/.config/app.quor.velm/registry",
         "/h/.config/autostart"},
        {"empty XDG home is ignored",
         {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
         "/a",
         "/h/.config/app.quor.velm/registry",
         "/h/.config/autostart"},
        {"relative HOME is ignored",
         {{"HOME", "relhome"}},
         "/a",
         "/a/.config/app.quor.velm/registry",
         "/a/.config/autostart"},
        {"relative explicit folder is ignored",
         {{"VELM_REGISTRY_DIR", "reg"}, {"HOME", "/h"}},
         "/a",
         "/h/.config/app.quor.velm/registry",
         "/h/.config/autostart"},
        {"explicit folder alone", {{"VELM_REGISTRY_DIR", "/r"}}, std::nullopt, "/r", "/r/autostart"},
        {"nothing absolute", {{"VELM_REGISTRY_DIR", "reg"}, {"XDG_CONFIG_HOME", "c"}, {"HOME", "h"}}, "a", "", ""},
        {"nothing at all", {}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Environment environment;
        // Variables come from the case's map instead of the process environment, so cases can't
        // disturb each other or the test run.
        environment.variable = [&](const char* name) -> std::optional<std::string> {
            auto found = c.variables.find(name);
            if (found == c.variables.end()) return std::nullopt;
            return found->second;
        };
        environment.account_home = c.account_home;
        auto folders = resolve_registry_folders(environment);
        // Resolution succeeds exactly when a registry folder can be found.
        EXPECT_EQ(folders.ok(), !c.registry.empty());
        if (folders.ok()) {
            EXPECT_EQ(folders.value().registry, c.registry);
            EXPECT_EQ(folders.value().autostart, c.autostart);
        }
    }
}

// ---- an Uninstall entry written by hand, read by the lookup ----

TEST_F(RegistryFiles, HandWrittenUninstallEntryIsFound) {
    // One entry sits under the user's Uninstall key and one under the machine's WOW6432Node
    // Uninstall key, and both are found. Quotes and the ",index" suffix are stripped from
    // DisplayIcon, and a quoted UninstallString yields its program. The MsiExec.exe command here
    // yields no uninstaller, and a hex(2) version is read as text.
    write_text(user_file(),
               "Windows Registry Editor Version 5.00\n"
               "\n"
               "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\quor-notes_is1]\n"
               "\"DisplayName\"=\"quor Notes 2\"\n"
               "\"DisplayVersion\"=\"2.0.1\"\n"
               "\"DisplayIcon\"=\"\\\"/home/me/.local/share/quor/Notes/notes.exe\\\",0\"\n"
               "\"UninstallString\"=\"\\\"/home/me/.local/share/quor/Notes/unins000.exe\\\" /SILENT\"\n"
               "\"EstimatedSize\"=dword:00001000\n");
    write_text(machine_file(),
               "Windows Registry Editor Version 5.00\n"
               "\n"
               "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1B2}]\n"
               "\"DisplayName\"=\"quor Maps\"\n"
               "\"DisplayVersion\"=hex(2):31,00,2e,00,35,00,00,00\n"
               "\"DisplayIcon\"=\"C:\\\\Program Files\\\\quor\\\\Maps\\\\maps.exe,-101\"\n"
               "\"UninstallString\"=\"MsiExec.exe /X{A1B2}\"\n");
    EXPECT_EQ(find_installed_app(*registry_, "quor Notes"),
              (InstalledApp{"2.0.1", "/home/me/.local/share/quor/Notes/notes.exe",
                            "/home/me/.local/share/quor/Notes/unins000.exe"}));
    // Matched although the name is given in upper case.
    EXPECT_EQ(find_installed_app(*registry_, "QUOR MAPS"),
              (InstalledApp{"1.5", R"(C:\Program Files\quor\Maps\maps.exe)", std::nullopt}));
    EXPECT_EQ(find_installed_app(*registry_, "quor Mail"), std::nullopt);
}

TEST_F(RegistryFiles, LookupPassesOverAnUnreadableRootFile) {
    // The user's file is a folder, so it can't be read, yet the lookup still searches the
    // machine's file and finds the entry there.
    fs::create_directories(user_file());  // the current user's file can't be read
    write_text(machine_file(),
               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\maps]\n"
               "\"DisplayName\"=\"quor Maps\"\n\"DisplayVersion\"=\"1.0\"\n");
    auto found = find_installed_app(*registry_, "quor Maps");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0");
}

}  // namespace
}  // namespace velm::regfile
