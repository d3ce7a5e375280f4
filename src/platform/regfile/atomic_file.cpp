#include "platform/regfile/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.h"

namespace velm::regfile {

RegistryError file_error(int error_number) {
    return RegistryError{registry_code::registry_io_failed, os_error_text(error_number)};
}

RegistryResult<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return file_error(errno);
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            return file_error(saved);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

RegistryStatus replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return RegistryError{registry_code::registry_io_failed, os_error_text(error)};

    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return file_error(errno);
    auto fail_with = [&](int error_number) {
        ::close(fd);
        ::unlink(temp.c_str());
        return RegistryStatus(file_error(error_number));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0) return fail_with(errno);
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return file_error(saved);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return file_error(saved);
    }
    return {};
}

RegistryStatus remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return file_error(errno);
    return {};
}

}  // namespace velm::regfile
