#pragma once

// The one whole-file reader and the one atomic writer of the program. Plain
// POSIX, so the logic and the registry stand-in share them. Failure texts are
// the system's ("message (os error N)").
//
// Threading: every routine may run on any thread, several at a time.

#include <sys/types.h>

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

// Writes the bytes to a new temporary file beside the target, flushes it and
// renames it over the target, creating the target's folder with its missing
// parents first. A reader sees the old file or the new one, whole. Any failed
// step removes the temporary; the target keeps its old content.
[[nodiscard]] Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                             const ReplaceOptions& options = {});

// An exclusive advisory lock (flock) on a lock file, held while the object
// lives. It excludes other processes and also other threads of this one,
// since each lock opens the file anew.
class [[nodiscard]] FileLock {
public:
    // Creates the lock file (not its folder) when missing.
    static Result<FileLock> acquire(const std::filesystem::path& lock_file);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace velm
