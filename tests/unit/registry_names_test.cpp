/*
 * Tests the registry helpers. Names are compared without letter case, checked both ways and
 * against fold_registry_name so the two always agree. Error texts pair the system message with the
 * code, and only some codes count as not found. sz_value encodes a UTF-16 text as little-endian
 * bytes ending in one two-byte NUL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"

namespace velm {
namespace {

struct NameCase {
    std::u16string a;
    std::u16string b;
    bool equal;
};

TEST(RegistryNames, CompareWithoutLetterCaseAsWindowsDoes) {
    // Folding maps one code unit to one. Final and medial sigma both match the capital, ß doesn't
    // expand to SS, and lone surrogates compare as they are while the letters beside them still
    // fold.
    const std::vector<NameCase> cases = {
        {u"Uninstall", u"UNINSTALL", true},
        {u"quor-notes_is1", u"QUOR-NOTES_IS1", true},
        {u"Ärger", u"äRGER", true},
        {u"ΟΔΟΣ", u"οδος", true},        // final sigma
        {u"ΟΔΟΣ", u"οδοσ", true},        // medial sigma
        {u"Straße", u"STRASSE", false},  // one code point each way, no expansion
        {u"a", u"b", false},
        {u"ab", u"a", false},
        {u"", u"", true},
        {std::u16string(u"x\xD800"), std::u16string(u"X\xD800"), true},
        {std::u16string(u"x\xD800"), std::u16string(u"x\xDC00"), false},
        {u"\U0001F642", u"\U0001F642", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry_names_equal(c.a, c.b), c.equal);
        EXPECT_EQ(registry_names_equal(c.b, c.a), c.equal);
        EXPECT_EQ(fold_registry_name(c.a) == fold_registry_name(c.b), c.equal);
    }
}

TEST(RegistryErrors, TextHasTheSystemsMessageAndTheCode) {
    EXPECT_EQ(registry_error(registry_code::file_not_found).text,
              "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(registry_error(registry_code::access_denied).text, "Access is denied. (os error 5)");
    EXPECT_EQ(registry_error(registry_code::no_more_items).text, "No more data is available. (os error 259)");
    // A code with no known message still gets the same "(os error N)" suffix after "Unknown
    // error".
    EXPECT_EQ(registry_error(4242).text, "Unknown error (os error 4242)");
    // Only the codes in the first list count as not found; access denied and no more items, among
    // others, don't.
    for (int code : {2, 3, 15, 53, 67}) EXPECT_TRUE(is_not_found_code(code)) << code;
    for (int code : {0, 1, 5, 87, 234, 259, 1016}) EXPECT_FALSE(is_not_found_code(code)) << code;
}

TEST(RegistryValues, StringDataEndsWithOneNul) {
    // Each UTF-16 unit becomes two bytes, low byte first, and the NUL adds two more, so the
    // nine-unit text gives 20 bytes and the empty text gives just the terminator.
    EXPECT_EQ(sz_value(u"quor Velm").data, (std::vector<std::uint8_t>{'q', 0, 'u', 0, 'o', 0, 'r', 0, ' ', 0,
                                                                      'V', 0, 'e', 0, 'l', 0, 'm', 0, 0,   0}));
    EXPECT_EQ(sz_value(u"Ω").data, (std::vector<std::uint8_t>{0xA9, 0x03, 0, 0}));
    EXPECT_EQ(sz_value(u"").data, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(sz_value(u"").type, RegistryType::Sz);
}

}  // namespace
}  // namespace velm
