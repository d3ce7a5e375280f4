#pragma once

// Opening a file or an address with the desktop's default program, over GIO.

#include <string>

#include "common/result.h"

namespace velm::linux_shell {

// An address with a scheme ("https://...") is opened as it is; anything else
// is taken as a file path. The failure text is GIO's own message.
// Any thread: GIO launches the handler without touching GTK.
[[nodiscard]] Status open_with_default_program(const std::string& path_or_url);

}  // namespace velm::linux_shell
