/*
 * Adapts the program's shared file reader and atomic writer to registry results. Each failure
 * becomes registry_io_failed, carrying the underlying error text.
 */
#include "platform/regfile/atomic_file.h"

#include <cerrno>

#include <unistd.h>

#include "common/os_error.h"

namespace velm::regfile {

RegistryError file_error(int error_number) {
    return RegistryError{registry_code::registry_io_failed, os_error_text(error_number)};
}

RegistryResult<std::string> read_whole_file(const std::filesystem::path& path) {
    // Passing MissingFile::ReadsEmpty makes a missing file give an empty string instead of an
    // error.
    auto bytes = velm::read_whole_file(path, registry_file_limit, MissingFile::ReadsEmpty);
    if (!bytes) return RegistryError{registry_code::registry_io_failed, bytes.error()};
    return std::move(*bytes);
}

RegistryStatus replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, LinkAtTarget link) {
    ReplaceOptions options;
    options.link = link;
    Status written = velm::replace_file_atomically(path, bytes, options);
    if (!written) return RegistryError{registry_code::registry_io_failed, written.error()};
    return {};
}

RegistryStatus remove_file(const std::filesystem::path& path) {
    // ENOENT counts as success, so removing an already removed file succeeds; errno is read
    // straight after the failing unlink.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return file_error(errno);
    return {};
}

}  // namespace velm::regfile
