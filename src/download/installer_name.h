#pragma once

// The file name under which a downloaded installer is saved and started,
// derived from its URL. The result is always a plain file name: never empty,
// never "." or "..", no "/" in it, and it ends with ".exe" (any letter case).

#include <string>
#include <string_view>

namespace velm {

[[nodiscard]] std::string installer_file_name(std::string_view url);

}  // namespace velm
