#pragma once

// Texts of operating-system failures in the one form the program shows:
// the system's message, " (os error ", the code in decimal, ")".

#include <string>
#include <system_error>

namespace velm {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);
// The text for the current errno.
std::string last_os_error_text();

}  // namespace velm
