/*
 * Turns an error code, a std::error_code or the current errno into one text: the system's message,
 * then the code in decimal.
 */
#include "common/os_error.h"

#include <cerrno>
#include <cstring>

namespace velm {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Codes of the two standard categories go to strerror as errno values; a code of any other
    // category supplies its own message.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace velm
