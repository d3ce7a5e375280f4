/*
 * Locates the data folder from the environment and writes and reads JSON files with POSIX calls.
 * write_json_atomically creates the folder, has write_file put the bytes into the sibling
 * temporary (write_all, fsync, close) and renames it over the target. A read_json_file caller thus
 * sees the old file or the new one whole. Each target has one fixed temporary name, so two
 * overlapping writes of one file would share it; json_file_lock gives one process-wide mutex per
 * file for callers to hold around writes.
 */
#include "catalogue/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/build_config.h"
#include "common/os_error.h"

namespace velm {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives the empty string, so callers treat unset and empty alike.
    return value == nullptr ? std::string() : std::string(value);
}

// The XDG data home: $XDG_DATA_HOME when it is an absolute path (relative
// values are to be ignored), else ~/.local/share. Never a shared folder.
std::filesystem::path xdg_data_home() {
    const std::filesystem::path configured = environment("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is not absolute and falls through to the home folder.
    if (configured.is_absolute()) return configured;
    std::string home = environment("HOME");
    if (home.empty()) {
        // When HOME is unset or empty, the password entry of the real user supplies the home
        // folder.
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
    }
    return std::filesystem::path(home) / ".local" / "share";
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop continues with the rest and retries when
        // interrupted by a signal.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Status::success();
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_TRUNC overwrites any temporary left by an earlier failed write; O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_os_error_text());
    Status written = write_all(fd, bytes);
    // Flushed before the rename, so that after a crash the name never points to
    // a file whose content had not reached the disk.
    if (written && ::fsync(fd) != 0) written = fail(last_os_error_text());
    // A close failure is reported only when nothing failed before, so the first failure's text
    // wins.
    if (::close(fd) != 0 && written) written = fail(last_os_error_text());
    return written;
}

}  // namespace

std::filesystem::path data_dir() {
    // An empty value counts as unset, as it would on Windows.
    const std::string local_app_data = environment("LOCALAPPDATA");
    const std::filesystem::path base = local_app_data.empty() ? xdg_data_home() : std::filesystem::path(local_app_data);
    return base / std::string(config::identifier) / "data";
}

std::filesystem::path temp_json_path(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    // "prefs.json" gives the stem "prefs" and so "prefs.json.tmp"; a name with no dot or only a
    // leading one, such as ".cfg", is kept whole, giving ".cfg.json.tmp".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return target.parent_path() / (stem + ".json.tmp");
}

Status write_json_atomically(const std::filesystem::path& target, std::string_view bytes) {
    std::error_code error;
    // A bare file name has no folder to create.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return fail(os_error_text(error));
    }

    const std::filesystem::path temporary = temp_json_path(target);
    if (Status written = write_file(temporary, bytes); !written) return written;

    // The temporary sits in the target's folder, so rename replaces the target in one step.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string text = last_os_error_text();
        ::unlink(temporary.c_str());  // best effort; the old file is untouched either way
        return fail(text);
    }
    return Status::success();
}

Result<std::string> read_json_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error_text());
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        // Reads 64 KiB at a time until read answers 0; on a folder, read fails and the whole call
        // fails.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string text = last_os_error_text();
            ::close(fd);
            return fail(text);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::mutex& json_file_lock(JsonFile file) {
    // Function-local statics are made once, thread-safely, on first use; any value other than
    // Prefs gets the app list's lock.
    static std::mutex prefs_lock;
    static std::mutex app_list_lock;
    return file == JsonFile::Prefs ? prefs_lock : app_list_lock;
}

}  // namespace velm
