#include "common/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "common/os_error.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes out of scope; errno is kept for the caller.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Status::success();
}

// Where a write to `target` lands: the end of its chain of links when they are
// to be followed (a dangling link names the file to create).
Result<fs::path> write_destination(const fs::path& target, LinkAtTarget link) {
    if (link == LinkAtTarget::Replaced) return target;
    fs::path current = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const fs::path next = fs::read_symlink(current, error);
        if (error) return fail(os_error_text(error));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(os_error_text(ELOOP));
}

fs::path unique_temporary_beside(const fs::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

// A new file that nobody else has open: O_EXCL refuses whatever is there,
// and O_NOFOLLOW a link planted in its place.
Result<int> create_temporary(const fs::path& chosen, const fs::path& target, mode_t mode, fs::path& created) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (!chosen.empty()) {
        if (::unlink(chosen.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
        const int fd = ::open(chosen.c_str(), flags, mode);
        if (fd < 0) return fail(last_os_error_text());
        created = chosen;
        return fd;
    }
    for (int attempt = 0;; ++attempt) {
        const fs::path name = unique_temporary_beside(target);
        const int fd = ::open(name.c_str(), flags, mode);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        if (errno != EEXIST || attempt == 100) return fail(last_os_error_text());
    }
}

}  // namespace

Result<std::string> read_whole_file(const fs::path& path, std::size_t limit, MissingFile missing) {
    // Non-blocking so that a FIFO cannot hold the open; the flag has no effect
    // on the regular files that are read after the check below.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT && missing == MissingFile::ReadsEmpty) return std::string();
        return fail(last_os_error_text());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(last_os_error_text());
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(os_error_text(EINVAL));
    if (static_cast<unsigned long long>(info.st_size) > limit) return fail(os_error_text(EFBIG));

    // The size is checked again while reading: the file may grow meanwhile.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return fail(os_error_text(EFBIG));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Status replace_file_atomically(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
    auto destination = write_destination(target, options.link);
    if (!destination) return failure_of(destination);
    const fs::path& file = *destination;

    std::error_code error;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) return fail(os_error_text(error));
    }

    fs::path temporary;
    const fs::path chosen =
        options.temporary.empty() || options.link == LinkAtTarget::Replaced ? options.temporary : fs::path();
    auto created = create_temporary(chosen, file, options.new_file_mode, temporary);
    if (!created) return failure_of(created);
    Descriptor fd(*created);
    auto failed = [&](std::string text) {
        ::unlink(temporary.c_str());  // best effort; the target is untouched either way
        return Status(fail(std::move(text)));
    };

    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return failed(last_os_error_text());
    if (Status written = write_all(fd.get(), bytes); !written) return failed(written.error());
    // Flushed before the rename, so that after a crash the name never points
    // to a file whose content had not reached the disk.
    if (::fsync(fd.get()) != 0) return failed(last_os_error_text());
    if (::close(fd.release()) != 0) return failed(last_os_error_text());
    if (::rename(temporary.c_str(), file.c_str()) != 0) return failed(last_os_error_text());
    return Status::success();
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file) {
    Descriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(last_os_error_text());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(last_os_error_text());
    }
    return FileLock(fd.release());
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace velm
