/*
 * Tests the text helpers: trimming Unicode white space, full and ASCII-only lower casing, and
 * UTF-8 validation. It also covers conversion between UTF-8 and UTF-16 with U+FFFD for broken
 * input, repair by replacement, prefix and suffix tests, and ASCII case-insensitive comparison.
 * Most tests are case tables run in a loop, with the case's name in the failure message. A fixture
 * builds a Turkish locale with localedef in a temporary folder and switches the process to it, or
 * skips when it can't, to show the ASCII helpers don't follow the locale.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/text.h"

namespace velm {
namespace {

// White space is judged by Unicode property. NEL, no-break space, the Ogham space, U+2000 to
// U+200A, the line and paragraph separators, narrow and medium spaces and the ideographic space
// are trimmed. Zero width space, the byte-order mark, C0 controls and DEL stay. An invalid or
// truncated byte stops trimming at its end, while white space before it is still removed.
TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\n\v\f\r", ""},
        {"ascii", "  a b \t", "a b"},
        {"next line and no-break space", "\u0085\u00a0x\u00a0\u0085", "x"},
        {"ogham and the en quad to hair space", "\u1680\u2000\u2005\u200ax\u200a", "x"},
        {"line and paragraph separators", "\u2028x\u2029", "x"},
        {"narrow and medium spaces, ideographic space", "\u202f\u205f\u3000x\u3000", "x"},
        {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
        {"byte-order mark is not white space", "\ufeffx", "\ufeffx"},
        {"inner white space stays", "a\u3000b", "a\u3000b"},
        {"invalid byte at the start stays", "\xff a ", "\xff a"},
        {"invalid byte at the end stays", " a \xc3", "a \xc3"},
        {"truncated sequence after white space", "\u3000\xe3\x80", "\xe3\x80"},
        {"non-ASCII letters", " \u00e9t\u00e9 ", "\u00e9t\u00e9"},
        {"single visible character", "a", "a"},
        {"white space at one end only", "a\u3000", "a"},
        {"control characters are not white space", "\x01a\x1f", "\x01a\x1f"},
        {"delete is not white space", "\x7f", "\x7f"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.name;
}

// Casing uses full Unicode mappings with context. A capital sigma ending a word becomes final
// sigma, but a lone one doesn't. U+0130 becomes i plus a combining dot, one code point turning
// into two. The Kelvin sign maps to k, and capital sharp s maps to the small one.
TEST(Text, FullLowerCasing) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii", "Quor NOTES 2", "quor notes 2"},
        {"latin with accents", "\u00c9T\u00c9 \u00c4\u00d6\u00dc", "\u00e9t\u00e9 \u00e4\u00f6\u00fc"},
        {"final sigma at the end of a word", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
        {"final sigma before a space", "\u039f\u03a3 \u039f\u03a3", "\u03bf\u03c2 \u03bf\u03c2"},
        {"lone sigma is not final", "\u03a3", "\u03c3"},
        {"sigma inside a word", "\u03a3\u039f", "\u03c3\u03bf"},
        {"dotted capital I grows", "\u0130", "i\u0307"},
        {"kelvin sign", "\u212a", "k"},
        {"capital sharp s", "\u1e9e", "\u00df"},
        {"cyrillic", "\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442"},
        {"hex digest", "ABCDEF0123", "abcdef0123"},
        {"already lower", "abc", "abc"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.text), c.expected) << c.name;
}

// 5000 copies of U+0130 at two bytes each become 5000 three-byte pairs, so 10,000 bytes grow to
// 15,000. The result must not be limited to the input's length.
TEST(Text, FullLowerCasingOfLongTextsThatGrow) {
    std::string capitals;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        capitals += "\u0130";
        expected += "i\u0307";
    }
    EXPECT_EQ(to_lower_full(capitals), expected);
}

// Only A to Z change. @, [, ` and { sit beside the letter ranges and stay, and the multibyte É and
// İ pass through untouched.
TEST(Text, AsciiLowerCasingChangesOnlyAToZ) {
    EXPECT_EQ(to_lower_ascii("ABC xyz [@]`{"), "abc xyz [@]`{");
    EXPECT_EQ(to_lower_ascii("\u00c9A\u0130"), "\u00c9a\u0130");
}

// Validation is strict. Overlong forms, encoded surrogates, code points above U+10FFFF, the lead
// bytes F5 and FF, lone continuation bytes and truncated sequences fail, while a NUL byte is
// valid.
TEST(Text, Utf8Validation) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two, three and four bytes", "\u00e9\u20ac\U0001F600", true},
        {"largest code point", "\xf4\x8f\xbf\xbf", true},
        {"nul byte", std::string("a\0b", 3), true},
        {"lone continuation byte", "\x80", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"truncated at the end", "a\xe2\x82", false},
        {"missing continuation", "\xe2\x28\xa1", false},
        {"byte FF", "\xff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

// Each unpaired surrogate becomes one U+FFFD. In the last case the first high surrogate is
// unpaired and the second pairs with the low one, giving U+FFFD and then U+1F600.
TEST(Text, Utf16Decoding) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii", u"quor", "quor"},
        {"beyond ASCII", u"\u00e9\u20ac", "\u00e9\u20ac"},
        {"surrogate pair", u"\U0001F600", "\U0001F600"},
        {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), "a\ufffd"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDE00)) + u"b", "\ufffdb"},
        {"pair in the wrong order", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\ufffd\ufffd"},
        {"two high surrogates then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\ufffd\U0001F600"},
        {"nul unit", std::u16string(1, char16_t(0)), std::string(1, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.expected) << c.name;
}

// Broken UTF-8 becomes U+FFFD in UTF-16. An encoded surrogate's three bytes give three
// replacements, while a truncated prefix of a three-byte sequence gives one.
TEST(Text, Utf8Encoding) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ascii", "quor", u"quor"},
        {"beyond ASCII", "\u00e9\u20ac\U0001F600", u"\u00e9\u20ac\U0001F600"},
        {"invalid byte", "a\xffz", u"a\ufffdz"},
        {"surrogate bytes", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"truncated sequence", "\xe2\x82", u"\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_to_utf16(c.text), c.expected) << c.name;
}

// Repairs within UTF-8, counting replacements the same way as the UTF-16 encoder. Valid text and
// NUL pass unchanged. The overlong C0 AF gives two replacements, since C0 never starts a valid
// sequence.
TEST(Text, Utf8Repair) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"valid text stays", "quor \u00e9\U0001F600", "quor \u00e9\U0001F600"},
        {"nul stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"invalid byte", "a\xffz", "a\ufffdz"},
        {"truncated sequence is one replacement", "a\xe2\x82z", "a\ufffdz"},
        {"surrogate bytes are three", "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
        {"overlong form", "\xc0\xaf", "\ufffd\ufffd"},
        {"truncated at the end", "ok\xf0\x9f\x98", "ok\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_with_replacements(c.text), c.expected);
    }
}

// An empty prefix matches, and a text shorter than the affix doesn't.
TEST(Text, PrefixAndSuffix) {
    EXPECT_TRUE(starts_with("https://quor.example/", "https://"));
    EXPECT_FALSE(starts_with("http", "https://"));
    EXPECT_TRUE(starts_with("x", ""));
    EXPECT_TRUE(ends_with("setup.exe", ".exe"));
    EXPECT_FALSE(ends_with("exe", ".exe"));
}

// Each row checks both equality and prefix. Folding covers only A to Z: É and é differ in their
// second byte and stay unequal. [ (0x5B) and { (0x7B) differ by 0x20 like a case pair, yet don't
// match.
TEST(Text, AsciiCaseInsensitiveComparisonFoldsOnlyAToZ) {
    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
        bool a_starts_with_b;
    };
    const Case cases[] = {
        {"header names", "Transfer-Encoding", "transfer-ENCODING", true, true},
        {"a longer text starts with its prefix", "Location: /x", "LOCATION:", false, true},
        {"a shorter text", "http", "HTTPS", false, false},
        {"letters beyond ASCII are compared as bytes", "\xc3\x89", "\xc3\xa9", false, false},
        {"punctuation is not a letter", "[", "{", false, false},
        {"empty prefix", "x", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal);
        EXPECT_EQ(starts_with_ignoring_ascii_case(c.a, c.b), c.a_starts_with_b);
    }
}

// The process in a Turkish locale, as GTK sets it from such a user's
// environment: there std::tolower('I') is 'I' (its lower case, the dotless i,
// isn't ASCII), so a case rule that follows the locale breaks protocol names.
// The locale is made with localedef in a folder of the test's own.
class TextInTurkishLocale : public ::testing::Test {
protected:
    // Saves LOCPATH for TearDown and makes a unique folder. It compiles tr_TR.UTF-8 there and sets
    // LOCPATH before setlocale so the C library looks in that folder. Each step that fails skips
    // the test instead of failing it.
    void SetUp() override {
        if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-locale-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer it is given, so the pattern itself then holds
        // the folder's name.
        if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no temporary folder for the locale";
        folder_ = pattern;
        // The paths are single-quoted for the shell. localedef's output goes to a log inside the
        // folder and is removed with it.
        const std::string make = "localedef -i tr_TR -f UTF-8 '" + (folder_ / "tr_TR.UTF-8").string() + "' >'" +
                                 (folder_ / "localedef.log").string() + "' 2>&1";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "localedef couldn't make tr_TR.UTF-8 (the locales package holds its sources)";
        ::setenv("LOCPATH", folder_.c_str(), 1);
        if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "the made tr_TR.UTF-8 doesn't load";
        if (std::tolower('I') != 'I') GTEST_SKIP() << "the made tr_TR.UTF-8 hasn't the Turkish case rules";
    }

    void TearDown() override {
        // Restores the C locale and then LOCPATH as it was before the folder is deleted. The
        // error_code overload keeps a failed removal from throwing.
        std::setlocale(LC_ALL, "C");
        if (old_locpath_) {
            ::setenv("LOCPATH", old_locpath_->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
        std::error_code ignored;
        // folder_ stays empty when mkdtemp failed, and then nothing is removed.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
    std::optional<std::string> old_locpath_;
};

TEST_F(TextInTurkishLocale, AsciiCaseRulesMapAToZOnTheirOwn) {
    std::string capitals, smalls;
    for (char c = 'A'; c <= 'Z'; ++c) {
        capitals += c;
        smalls += static_cast<char>(c - 'A' + 'a');
    }
    EXPECT_EQ(to_lower_ascii(capitals), smalls);
    EXPECT_TRUE(equal_ignoring_ascii_case(capitals, smalls));
    EXPECT_TRUE(starts_with_ignoring_ascii_case(smalls, capitals));
    for (std::size_t i = 0; i < capitals.size(); ++i) {
        SCOPED_TRACE(capitals.substr(i, 1));
        EXPECT_EQ(to_lower_ascii(capitals[i]), smalls[i]);
        EXPECT_TRUE(equal_ignoring_ascii_case(capitals.substr(i, 1), smalls.substr(i, 1)));
    }
    // Where it shows: a header name, a connect-to entry's host, an accelerator's key name.
    EXPECT_TRUE(starts_with_ignoring_ascii_case("TRANSFER-ENCODING: chunked", "transfer-encoding:"));
    EXPECT_TRUE(equal_ignoring_ascii_case("ISSUES.QUOR.EXAMPLE", "issues.quor.example"));
    EXPECT_EQ(to_lower_ascii("Insert"), "insert");
}

}  // namespace
}  // namespace velm
