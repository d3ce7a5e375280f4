#pragma once

// Numbers beyond the range of a double are valid JSON, but the JSON reader
// refuses the whole text for them. Both readers of the program's JSON treat
// every such number as a number that is not an integer in range (prefs skip
// it, the app list takes its default), so it can stand in for one.

#include <optional>
#include <string>
#include <string_view>

namespace velm {

// The text with every number token (outside strings) whose value is beyond
// the double range replaced by 0.5, a number that is no integer; nothing when
// the text holds no such number. Nothing else is checked or changed.
std::optional<std::string> with_huge_numbers_replaced(std::string_view json);

}  // namespace velm
