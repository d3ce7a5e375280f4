#pragma once

// Opening a file or an address with the desktop's default program, over GIO.
// The failure text is GIO's own message. Any thread: GIO launches the handler
// without touching GTK.

#include <string>

#include "common/result.h"

namespace velm::gtk_host {

// An address with a scheme ("https://..."), handed to that scheme's handler.
[[nodiscard]] Status open_url_with_default_program(const std::string& url);

// A file path, a relative one taken in the working folder. It is always that
// file, whatever its text looks like ("file:/x" or "javascript:y/z" are
// folders here, never addresses).
[[nodiscard]] Status open_file_with_default_program(const std::string& path);

}  // namespace velm::gtk_host
