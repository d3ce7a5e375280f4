#include "platform/current_executable.h"

#include <filesystem>
#include <system_error>

#include "common/os_error.h"

namespace velm {

Result<std::string> current_executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(os_error_text(error));
    return path.string();
}

}  // namespace velm
