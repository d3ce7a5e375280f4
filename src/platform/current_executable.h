#pragma once

// The full path of the running program's file, as the file system names it
// now: after an upgrade replaced the file while the program runs, the path of
// the new file.

#include <string>

#include "common/result.h"

namespace velm {

// Fails with the system's text when the path cannot be read, and with a text
// of its own when the file was removed and nothing startable took its place.
[[nodiscard]] Result<std::string> current_executable_path();

}  // namespace velm
