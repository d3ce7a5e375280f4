/*
 * Tests compare_versions, parse_version and PreReleasePieces against tables of version texts. Each
 * ordering row is checked in both directions, so it also proves that swapping the arguments
 * reverses the result. Parsing rows compare whole ParsedVersion values: a list of numeric core
 * parts and a list of pre-release identifiers, each a number or a lower-cased text. The rows
 * record the rules: leading v letters and white space are dropped, build metadata after "+" is
 * cut, missing core parts count as 0, and unreadable or overflowing core parts become 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/version.h"

namespace velm {
namespace {

// Turns an order into a name so EXPECT_STREQ prints something readable on failure; "?" covers a
// value outside the three enumerators.
const char* name_of(VersionOrder order) {
    switch (order) {
        case VersionOrder::Less: return "Less";
        case VersionOrder::Equal: return "Equal";
        case VersionOrder::Greater: return "Greater";
    }
    return "?";
}

// Equal maps to itself, since a tie stays a tie when the arguments are swapped.
VersionOrder reversed(VersionOrder order) {
    if (order == VersionOrder::Less) return VersionOrder::Greater;
    if (order == VersionOrder::Greater) return VersionOrder::Less;
    return VersionOrder::Equal;
}

// Short aliases keep each table row on one line.
constexpr auto Less = VersionOrder::Less;
constexpr auto Equal = VersionOrder::Equal;
constexpr auto Greater = VersionOrder::Greater;

TEST(Version, Ordering) {
    struct Case {
        std::string a;
        std::string b;
        VersionOrder expected;
    };
    // Worked cases: "1.0-" equals "1.0" because an empty pre-release counts as none, while "1.0-0"
    // is lower. "1.-2" parses to the number 2, but "1.0--2" parses to the text "-2", and numbers
    // sort below texts, giving Less. The overflowing piece "18446744073709551616" becomes text, so
    // it beats 99 but loses to "a" because byte "1" precedes "a".
    const Case cases[] = {
        // Empty and unreadable texts are all 0.
        {"", "0", Equal},
        {"v0", "", Equal},
        {" \t\u3000 ", "0", Equal},
        {"abc", "0.0", Equal},
        // The core, missing parts counting 0.
        {"1.0", "1.0.0", Equal},
        {"1", "1.0.0", Equal},
        {"1.2.1", "1.2", Greater},
        {"1.10", "1.9", Greater},
        {"2", "1.99.99", Greater},
        {"1.0.0.0.1", "1", Greater},
        {"0.9", "1.0-alpha", Less},
        // Leading letters v, white space around, and around each part.
        {"v1.2", "1.2", Equal},
        {"vVvV1.2", "1.2", Equal},
        {"Vv1.2", "1.2", Equal},
        {" 1.2\n", "1.2", Equal},
        {"\u00a01.2\u2003", "1.2", Equal},
        {"1. 2 .3", "1.2.3", Equal},
        {"v 1.2", "1.2", Equal},
        {" v1.2", "1.2", Equal},
        {"1.2v", "1.0", Equal},
        // Build metadata is cut before the split at "-".
        {"1.2.3+build.7", "1.2.3", Equal},
        {"1.2.3+x-1", "1.2.3", Equal},
        {"1+build.5", "1.0", Equal},
        {"1.+2", "1.0", Equal},
        {"1.0-+5", "1.0", Equal},
        {"1.0-rc+5", "1.0-rc", Equal},
        {"+5", "0", Equal},
        // Pre-release presence.
        {"1.0-beta", "1.0", Less},
        {"1.0-", "1.0", Equal},
        {"1.0-0", "1.0", Less},
        {"1.-5", "1.0-5", Equal},
        // Identifiers.
        {"1.0-alpha", "1.0-alpha.1", Less},
        {"1.0-1", "1.0-alpha", Less},
        {"1.0-2", "1.0-10", Less},
        {"1.0-Beta", "1.0-beta", Equal},
        {"1.0-BETA.2", "1.0-beta.2", Equal},
        {"1.0-beta10", "1.0-beta9", Less},
        {"1.0-alpha.beta", "1.0-alpha.1", Greater},
        {"1.0-rc.1", "1.0-rc.1.0", Less},
        {"1.0-007", "1.0-7", Equal},
        {"1.0-rc-1", "1.0-rc", Greater},
        {"1.0-rc..1", "1.0-rc.a", Less},
        {"1.0-.", "1.0-a", Less},
        {"1.0- 1", "1.0-1", Greater},
        {"1.0--5", "1.0-5", Greater},
        {"1.0--5", "1.0--", Greater},
        {"1.0-\xC3\xA9", "1.0-z", Greater},      // bytes, unsigned
        {"1.0-\xC3\x89", "1.0-\xC3\xA9", Less},  // only A to Z are lower-cased
        // Odd and overflowing parts are 0.
        {"1.x", "1.0", Equal},
        {"1.2a", "1.0", Equal},
        {"01.002", "1.2", Equal},
        {"1.18446744073709551615", "1.18446744073709551614", Greater},
        {"1.18446744073709551616", "1.0", Equal},
        {"1.99999999999999999999", "1.0", Equal},
        {"1.0-18446744073709551615", "1.0-18446744073709551614", Greater},
        {"1.0-18446744073709551616", "1.0-a", Less},  // overflowing piece is a Text, above every number
        {"1.0-18446744073709551616", "1.0-99", Greater},
        {"1.-2", "1.0--2", Less},
    };
    // The second check swaps a and b and expects the reversed order.
    for (const Case& c : cases) {
        EXPECT_STREQ(name_of(compare_versions(c.a, c.b)), name_of(c.expected)) << "'" << c.a << "' vs '" << c.b << "'";
        EXPECT_STREQ(name_of(compare_versions(c.b, c.a)), name_of(reversed(c.expected)))
            << "'" << c.b << "' vs '" << c.a << "'";
    }
}

TEST(Version, Parsing) {
    using Pre = std::vector<PreIdent>;
    struct Case {
        std::string text;
        ParsedVersion expected;
    };
    // "v1..3" reads its empty middle part as 0, and "." gives two zeros. Only the first "-"
    // splits, so "rc-1" stays one identifier. "2-RC.01" lower-cases the text and reads 01 as 1.
    // Inside the pre-release, white space is kept (" 5" stays text). The largest 64-bit value
    // survives, but one more overflows that part to 0.
    const Case cases[] = {
        {"", {{0}, {}}},
        {"1.2.3", {{1, 2, 3}, {}}},
        {"v1..3", {{1, 0, 3}, {}}},
        {".", {{0, 0}, {}}},
        {"1.0-rc-1", {{1, 0}, Pre{std::string("rc-1")}}},
        {"1.0-rc..1", {{1, 0}, Pre{std::string("rc"), std::string(""), std::uint64_t{1}}}},
        {"1.0-.A.", {{1, 0}, Pre{std::string(""), std::string("a"), std::string("")}}},
        {"2-RC.01", {{2}, Pre{std::string("rc"), std::uint64_t{1}}}},
        {"1.0- 5", {{1, 0}, Pre{std::string(" 5")}}},
        {"1.0--5", {{1, 0}, Pre{std::string("-5")}}},
        {"1.-5", {{1, 0}, Pre{std::uint64_t{5}}}},
        {"-1", {{0}, Pre{std::uint64_t{1}}}},
        {"18446744073709551615", {{18446744073709551615ull}, {}}},
        {"18446744073709551616.1", {{0, 1}, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(Version, PreReleasePiecesEndAfterTheLastPiece) {
    // Pieces split at each "." in order. A trailing dot yields a final empty text piece, and after
    // that every call returns nullopt; the repeated call shows the end stays ended.
    PreReleasePieces pieces("a.1.");
    EXPECT_EQ(pieces.next_prerelease_ident(), PreIdent(std::string("a")));
    EXPECT_EQ(pieces.next_prerelease_ident(), PreIdent(std::uint64_t{1}));
    EXPECT_EQ(pieces.next_prerelease_ident(), PreIdent(std::string("")));
    EXPECT_EQ(pieces.next_prerelease_ident(), std::nullopt);
    EXPECT_EQ(pieces.next_prerelease_ident(), std::nullopt);
}

}  // namespace
}  // namespace velm
