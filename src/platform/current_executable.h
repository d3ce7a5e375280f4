#pragma once

// The full path of the running program's file, as the system names it.

#include <string>

#include "common/result.h"

namespace velm {

// Fails with the system's text when the path cannot be read.
[[nodiscard]] Result<std::string> current_executable_path();

}  // namespace velm
