#include "common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>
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

constexpr std::size_t temporary_hex_digits = 16;

fs::path unique_temporary_beside(const fs::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

// Whether `name` is one that unique_temporary_beside gives for `target_name`.
bool is_temporary_name_of(std::string_view name, std::string_view target_name) {
    constexpr std::string_view extension = ".tmp";
    if (name.size() != target_name.size() + 1 + temporary_hex_digits + extension.size()) return false;
    if (!name.starts_with(target_name) || name[target_name.size()] != '.' || !name.ends_with(extension)) return false;
    const std::string_view digits = name.substr(target_name.size() + 1, temporary_hex_digits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Older than any write takes, even of a registry file at its size bound on a
// slow disk: whoever made it is gone.
constexpr auto abandoned_after = std::chrono::minutes(5);

// Removes the temporaries of `file` that writers killed before their rename
// left beside it; best effort.
void remove_abandoned_temporaries(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string target_name = file.filename().string();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!is_temporary_name_of(name, target_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (now - modified > abandoned_after) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Makes the folder's entries durable, such as a rename just made in it. A file
// system that can't sync folders (EINVAL) has nothing more to offer.
Status sync_folder(const fs::path& folder) {
    Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_os_error_text());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(last_os_error_text());
    return Status::success();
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

    if (file.has_parent_path())
        if (Status folder = create_private_folders(file.parent_path()); !folder) return folder;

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
    // The new content stands; what may still fail is only its durability.
    if (Status synced = sync_folder(file.parent_path()); !synced) return synced;
    if (chosen.empty()) remove_abandoned_temporaries(file);
    return Status::success();
}

Result<fs::path> followed_target(const fs::path& target) { return write_destination(target, LinkAtTarget::Followed); }

Status create_private_folders(const fs::path& folder) {
    if (folder.empty()) return Status::success();
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Status::success();
        return fail(os_error_text(ENOTDIR));
    }
    if (errno != ENOENT) return fail(last_os_error_text());
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (Status parent = create_private_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Made meanwhile by another writer: fine when it is a folder.
        if (errno != EEXIST || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return fail(last_os_error_text());
    }
    return Status::success();
}

namespace {

std::string unusable_lock_text(const fs::path& lock_file, const std::string& why) {
    return "Velm can't use the lock file " + lock_file.string() + " (" + why + "); remove it, then try again.";
}

std::string cant_create_lock_text(const fs::path& lock_file, const std::string& why) {
    return "Velm can't create the lock file " + lock_file.string() + " (" + why +
           "); make its folder writable, then try again.";
}

// Whether a listing of /proc/locks has a holder (not a waiter) of `wanted`.
bool lists_holder(std::string_view listing, std::string_view wanted) {
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        // "N: -> ..." is a process waiting for that lock, not holding it.
        if (line.find(" -> ") != std::string_view::npos) continue;
        for (std::size_t at = line.find(wanted); at != std::string_view::npos; at = line.find(wanted, at + 1)) {
            const std::size_t after = at + wanted.size();
            if (at > 0 && line[at - 1] == ' ' && (after == line.size() || line[after] == ' ')) return true;
        }
    }
    return false;
}

// Whether any process holds a lock on the file with this device and inode.
// Only /proc/locks tells so of a file that this process can't open (another
// account's); where it can't be read, the file counts as not held. The kernel
// hands the list out a page at a time and lets it change between pages, so a
// line can slip past a reader while lines before it go: the file counts as
// unheld only when two reads in a row give the same list without it, and as
// held when the list keeps changing.
bool held_by_any_process(dev_t device, ino_t inode) {
    // The kernel's own format: major and minor in hex, then the inode.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                  static_cast<unsigned long long>(inode));
    std::string previous;
    for (int read = 0; read < 8; ++read) {
        auto listing = read_whole_file("/proc/locks", 16 * 1024 * 1024);
        if (!listing) return false;
        if (lists_holder(*listing, wanted)) return true;
        if (read > 0 && *listing == previous) return false;
        previous = std::move(*listing);
    }
    return true;
}

enum class Repair { Done, Held };

// Removes what stands at the lock file's name, when it can't serve as a lock
// file, so that a fresh file can take its place: a link, a file of another
// kind, an unreadable file, an empty folder. A folder with something in it is
// not emptied. Serialised on a lock of the folder itself, which nothing in it
// can spoil, and judged afresh under it: a writer that comes second finds the
// usable file that the first one made and removes nothing. An unreadable file
// that another process holds a lock on stays (Held), as does everything when
// the folder's lock stays taken until the deadline.
Result<Repair> remove_unusable_lock(const fs::path& lock_file, FileLock::Deadline deadline) {
    const fs::path folder = lock_file.has_parent_path() ? lock_file.parent_path() : fs::path(".");
    Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) return fail(last_os_error_text());
    while (::flock(folder_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(last_os_error_text());
        if (std::chrono::steady_clock::now() >= deadline) return Repair::Held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct stat found {};
    if (::lstat(lock_file.c_str(), &found) != 0) {
        if (errno == ENOENT) return Repair::Done;
        return fail(last_os_error_text());
    }
    if (S_ISREG(found.st_mode)) {
        Descriptor usable(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (usable.get() >= 0) return Repair::Done;
        if (held_by_any_process(found.st_dev, found.st_ino)) return Repair::Held;
    }
    const int removed = S_ISDIR(found.st_mode) ? ::rmdir(lock_file.c_str()) : ::unlink(lock_file.c_str());
    if (removed != 0 && errno != ENOENT) return fail(last_os_error_text());
    return Repair::Done;
}

// Read-only is all flock needs; O_NOFOLLOW never creates or opens anything
// through a link, O_NONBLOCK keeps a FIFO in its place from holding the open.
// Waits, until the deadline at most, while the unusable thing in its place is
// a lock file that another process holds.
Result<int> open_lock_file(const fs::path& file, const fs::path& lock_file, FileLock::Deadline deadline) {
    std::string why;
    bool nothing_there = false;
    for (int attempt = 0; attempt < 4;) {
        const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
            ::close(fd);
            why = os_error_text(EINVAL);
        } else {
            why = last_os_error_text();
            // Anything else (no such folder, a full disk) says nothing of the lock file.
            if (errno != ELOOP && errno != EISDIR && errno != EACCES && errno != EPERM && errno != ENXIO)
                return fail(why);
        }
        struct stat info {};
        nothing_there = ::lstat(lock_file.c_str(), &info) != 0 && errno == ENOENT;
        auto repair = remove_unusable_lock(lock_file, deadline);
        if (!repair) return fail(unusable_lock_text(lock_file, repair.error()));
        if (*repair == Repair::Done) {
            ++attempt;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail(locked_by_another_process_text(file));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
    return fail(nothing_there ? cant_create_lock_text(lock_file, why) : unusable_lock_text(lock_file, why));
}

bool still_names(const fs::path& lock_file, int fd) {
    struct stat named {};
    struct stat held {};
    return ::lstat(lock_file.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

enum class Locked { Yes, TimedOut };

// Waits for the lock until the deadline. Woken when any process closes the
// lock file (a holder of ours releases by closing it), and at least every
// 20 ms for one that unlocks without closing.
Result<Locked> lock_until(int fd, const fs::path& lock_file, FileLock::Deadline deadline) {
    auto try_lock = [&]() -> Result<bool> {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK || errno == EINTR) return false;
        return fail(last_os_error_text());
    };
    auto first = try_lock();
    if (!first) return failure_of(first);
    if (*first) return Locked::Yes;
    Descriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() >= 0) (void)::inotify_add_watch(watch.get(), lock_file.c_str(), IN_CLOSE | IN_DONT_FOLLOW);
    while (true) {
        auto locked = try_lock();
        if (!locked) return failure_of(locked);
        if (*locked) return Locked::Yes;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Locked::TimedOut;
        const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
        const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
        if (watch.get() >= 0) {
            pollfd ready{watch.get(), POLLIN, 0};
            if (::poll(&ready, 1, timeout) > 0) {
                char events[4096];
                while (::read(watch.get(), events, sizeof events) > 0) {}
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
    }
}

}  // namespace

std::string locked_by_another_process_text(const fs::path& file) {
    return file.string() + " is locked by another process; try again once that process is done with it.";
}

Result<FileLock> FileLock::beside(const fs::path& file, Deadline deadline) {
    fs::path lock_file = file;
    lock_file += ".lock";
    while (true) {
        auto opened = open_lock_file(file, lock_file, deadline);
        if (!opened) return failure_of(opened);
        Descriptor fd(*opened);
        auto locked = lock_until(fd.get(), lock_file, deadline);
        if (!locked) return failure_of(locked);
        if (*locked == Locked::TimedOut) return fail(locked_by_another_process_text(file));
        // Another writer may have replaced an unusable lock file meanwhile;
        // only a lock on the file that the name still gives counts.
        if (still_names(lock_file, fd.get())) return FileLock(fd.release());
        if (std::chrono::steady_clock::now() >= deadline) return fail(locked_by_another_process_text(file));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace velm
