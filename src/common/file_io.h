#pragma once

// The one whole-file reader and the one atomic writer of the program. Plain
// POSIX, so the logic and the registry stand-in share them. Failure texts are
// the system's ("message (os error N)").
//
// Threading: every routine may run on any thread, several at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velm {

enum class MissingFile { Fails, ReadsEmpty };

// The whole content of a regular file of at most `limit` bytes. Opening never
// waits (a FIFO or a device in the file's place is refused, not read); a
// folder fails with EISDIR, any other file that is not a regular one with
// EINVAL, a file longer than `limit` with EFBIG. A link is followed.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                                  MissingFile missing = MissingFile::Fails);

enum class LinkAtTarget {
    Replaced,  // a symbolic link at the target becomes the new file
    Followed,  // the link's target is replaced, in its own folder, and the link stays
};

struct ReplaceOptions {
    // The temporary's path. Empty: a fresh name of its own beside the target.
    // A given name must be one that only the caller's lock holder uses: any
    // file or link already there is removed first, never written through.
    std::filesystem::path temporary;
    LinkAtTarget link = LinkAtTarget::Replaced;
    // For a target that does not exist yet (less the umask); an existing
    // regular file keeps its own mode.
    mode_t new_file_mode = 0644;
};

// Writes the bytes to a new temporary file beside the target, flushes it,
// renames it over the target and flushes the folder, so that a write answered
// as done survives a power cut. Creates the target's missing folders first
// (private: 0700). A reader sees the old file or the new one, whole. Any
// failed step before the rename removes the temporary; the target keeps its
// old content. With a temporary of its own, temporaries of the same target
// that earlier writers left behind (killed midway) and that are older than
// any write takes are removed.
[[nodiscard]] Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                             const ReplaceOptions& options = {});

// The file that a write through `target` with LinkAtTarget::Followed
// replaces: the end of its chain of links (a dangling link names the file to
// create), or the target itself.
[[nodiscard]] Result<std::filesystem::path> followed_target(const std::filesystem::path& target);

// Creates the folder and its missing parents, each new one 0700: they hold a
// user's own data. Folders that exist keep their mode.
[[nodiscard]] Status create_private_folders(const std::filesystem::path& folder);

// How long a writer waits for another to release a file's lock. Our own
// writers hold it for milliseconds; only a stuck or hostile process holds it
// longer, and then the write fails instead of blocking its thread (start-up
// writes on the main thread).
inline constexpr std::chrono::milliseconds lock_wait_bound{5000};

// The failure of a write whose lock stayed held until its deadline.
[[nodiscard]] std::string locked_by_another_process_text(const std::filesystem::path& file);

// An exclusive advisory lock (flock) on `<file>.lock` beside a file, held while
// the object lives. It excludes other processes and also other threads of
// this one, since each lock opens the file anew.
class [[nodiscard]] FileLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Opens the lock file read-only (flock needs no more), never through a
    // link, creating it when missing (not its folder). A link, a folder or
    // anything unreadable in its place is removed and made afresh, one writer
    // at a time (under a lock of the folder), and never while another process
    // holds a lock on it; where that can't be done, the failure names the
    // lock file and what to do. Waits until the deadline at most, then fails
    // with a text that says the file is locked by another process.
    static Result<FileLock> beside(const std::filesystem::path& file, Deadline deadline);
    static Result<FileLock> beside(const std::filesystem::path& file) {
        return beside(file, std::chrono::steady_clock::now() + lock_wait_bound);
    }

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace velm
