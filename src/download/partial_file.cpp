/*
 * Wraps a POSIX file descriptor for writing a download: create opens it truncated, write_all loops
 * until every byte is written, and close reports the descriptor's close error while the destructor
 * silently closes whatever is still open.
 */
#include "download/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace velm {

Result<PartialFile> PartialFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_os_error_text());
    return PartialFile(fd);
}

PartialFile::PartialFile(PartialFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PartialFile::~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status PartialFile::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (written == 0) return fail("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return Status::success();
}

Status PartialFile::close() {
    if (fd_ < 0) return Status::success();
    const int fd = fd_;
    // The descriptor is marked closed before the call, so a failed close is never repeated by the
    // destructor or by a second close.
    fd_ = -1;
    if (::close(fd) != 0) return fail(last_os_error_text());
    return Status::success();
}

}  // namespace velm
