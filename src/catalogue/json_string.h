#pragma once

// JSON strings written by hand where the exact bytes matter.

#include <string>
#include <string_view>

namespace velm {

// Appends `text` as a JSON string: the quotation mark and the reverse solidus
// escaped, the control characters U+0000 to U+001F as \b \f \n \r \t or
// \u00xx (lower-case hex), everything else as UTF-8; bytes that are not
// UTF-8 are written as U+FFFD, so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velm
