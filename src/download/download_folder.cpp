/*
 * Keeps running installs in separate per-id folders under downloads and clears what earlier
 * installs left there. A process-wide set of held folder paths, guarded by one mutex, is shared by
 * claim, which cleans up and then picks and records a folder, and by the InstallFolder destructor,
 * which drops the path and removes the folder if it is empty. Cleaning unlinks loose entries and
 * the files inside unheld install-named folders, and ignores every error; other folders are left
 * alone.
 */
#include "download/download_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "common/os_error.h"
#include "download/sha256.h"

namespace velm {
namespace {

constexpr std::string_view folder_prefix = "install-";
constexpr std::size_t folder_hash_digits = 16;

// The folders of the installs running in this process, by full path; guarded
// by held_folders_lock, which also keeps two clean-ups from overlapping.
std::mutex held_folders_lock;
// A function-local static, made on first use and only touched under held_folders_lock.
std::set<std::filesystem::path>& held_folders() {
    static std::set<std::filesystem::path> folders;
    return folders;
}

// Upper-case hex digits do not count, so a folder named with them is never cleaned as an install
// folder.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "install-" and 16 hex digits, perhaps with "-" and a number after them.
bool is_install_folder_name(std::string_view name) {
    if (!name.starts_with(folder_prefix)) return false;
    name.remove_prefix(folder_prefix.size());
    if (name.size() < folder_hash_digits) return false;
    for (std::size_t i = 0; i < folder_hash_digits; ++i) {
        if (!is_hex_digit(name[i])) return false;
    }
    name.remove_prefix(folder_hash_digits);
    if (name.empty()) return true;
    // E.g. "-2" after the digits passes; a bare "-", "-2a" or any other character fails.
    if (name.front() != '-' || name.size() == 1) return false;
    return name.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Deletes each entry of `folder` as a file; folders in it fail and stay.
void delete_files_in(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    std::vector<std::filesystem::path> found;
    // Entries are collected first, so deletions do not disturb the directory iteration.
    for (const auto& entry : entries) found.push_back(entry.path());
    for (const auto& path : found) (void)remove_old_download(path);
}

void clean_up(const std::filesystem::path& downloads, const std::set<std::filesystem::path>& held) {
    std::error_code error;
    std::filesystem::directory_iterator entries(downloads, error);
    if (error) return;
    std::vector<std::filesystem::directory_entry> found;
    // increment(error) instead of ++ makes a read error end the scan without throwing, and the
    // entries already found are still cleaned.
    for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries); entry.increment(error)) {
        if (error) break;
        found.push_back(*entry);
    }
    for (const auto& entry : found) {
        std::error_code kind_error;
        // symlink_status: a link to a folder is not followed and is unlinked as a file. If the
        // kind cannot be read, the type is not directory, so the entry is tried as a file.
        const bool is_folder = entry.symlink_status(kind_error).type() == std::filesystem::file_type::directory;
        if (!is_folder) {
            (void)remove_old_download(entry.path());
        } else if (is_install_folder_name(entry.path().filename().string()) && !held.contains(entry.path())) {
            delete_files_in(entry.path());
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);  // only when nothing else is left in it
        }
    }
}

}  // namespace

std::filesystem::path downloads_dir(const std::filesystem::path& data_dir) { return data_dir / "downloads"; }

std::string install_folder_name(std::string_view id) {
    Sha256 digest;
    digest.update(std::span<const char>(id.data(), id.size()));
    // The first 16 hex digits of the SHA-256 of the id, so the same id always gives the same base
    // name.
    return std::string(folder_prefix) + hex_lower(digest.finish()).substr(0, folder_hash_digits);
}

std::optional<std::error_code> remove_old_download(const std::filesystem::path& path) {
    // Unlinked as a file: a folder fails, and stays.
    if (::unlink(path.c_str()) == 0) return std::nullopt;
    // errno is read right after the failed unlink, before another call can change it.
    return std::error_code(errno, std::generic_category());
}

std::optional<std::string> io_error_text(const std::optional<std::error_code>& error) {
    if (!error) return std::nullopt;
    return os_error_text(*error);
}

Result<InstallFolder> InstallFolder::claim(const std::filesystem::path& downloads, std::string_view id) {
    std::lock_guard lock(held_folders_lock);
    auto& held = held_folders();
    clean_up(downloads, held);

    const std::string base = install_folder_name(id);
    std::filesystem::path path = downloads / base;
    // A second install of the same id running at once gets base-2, then base-3 and so on; only
    // held paths are checked, because unheld ones were just cleaned.
    for (int suffix = 2; held.contains(path); ++suffix) path = downloads / (base + "-" + std::to_string(suffix));

    // Private, as every folder of the program's.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
    std::error_code error;
    // symlink_status again, so a link is refused and not followed; a status that cannot be read is
    // not a directory and fails as well.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        return fail(os_error_text(std::make_error_code(std::errc::not_a_directory)));
    held.insert(path);
    return InstallFolder(std::move(path));
}

// The source's path is cleared, so its destructor neither releases the hold nor removes the
// folder.
InstallFolder::InstallFolder(InstallFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

InstallFolder::~InstallFolder() {
    if (path_.empty()) return;
    std::lock_guard lock(held_folders_lock);
    // Released and removed under the same lock, so no claim can clean up or reuse the folder in
    // between.
    held_folders().erase(path_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);  // only when empty
}

}  // namespace velm
