#pragma once

// Unicode helpers shared by the parsers and the installed-app lookup.
// All texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// Removes characters with the Unicode White_Space property at both ends.
// Invalid UTF-8 at an end is left in place.
std::string trim_white_space(std::string_view text);

// Full Unicode lower-casing (default mappings; a capital sigma at the end of a
// word becomes the final sigma).
std::string to_lower_full(std::string_view text);

// The one ASCII case rule of the program: "A" to "Z" become "a" to "z", every
// other byte stays. It never follows the process locale (which GTK sets from
// the user's environment): under Turkish rules std::tolower leaves "I" alone,
// and protocol names, host names and key names would no longer match.
char to_lower_ascii(char c);
std::string to_lower_ascii(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The text as valid UTF-8, for the places that take nothing else (GTK, D-Bus,
// JSON files): each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_with_replacements(std::string_view text);

// Decodes UTF-16 code units (native order, as stored in registry data) to UTF-8;
// an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Encodes UTF-8 as UTF-16 code units; invalid bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Compare as protocol names and headers are compared: A-Z and a-z alike (to_lower_ascii), every
// other byte as it is.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace velm
