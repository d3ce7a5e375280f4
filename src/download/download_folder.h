#pragma once

// The downloads folder (data_dir/downloads) and the folders inside it that
// keep running installs apart.
//
// Each install works in a folder of its own inside downloads, named after its
// app id, so that two installs running at once never write, rename or start
// each other's files, even when their URLs give the same file name; and the
// installer that is started carries exactly the name derived from its URL.
// Claiming such a folder first clears what earlier installs left in the
// downloads folder, sparing the folders of installs still running.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace velm {

// "downloads" in the data folder that start-up worked out.
[[nodiscard]] std::filesystem::path downloads_dir(const std::filesystem::path& data_dir);

// The name of the folder that an install of `id` works in when no other
// install in this process holds it: "install-" and 16 hex digits.
[[nodiscard]] std::string install_folder_name(std::string_view id);

// Deletes one file; answers the error, which callers may ignore.
std::optional<std::error_code> remove_old_download(const std::filesystem::path& path);

// The description of a file-system error, when there is one.
[[nodiscard]] std::optional<std::string> io_error_text(const std::optional<std::error_code>& error);

// One running install's own folder inside downloads. Held from the clean-up
// to the end of the install; letting go removes the folder when it is empty
// (a failed or cancelled download), and leaves it with the installer in it
// otherwise, for a later install's clean-up.
class InstallFolder {
public:
    // Deletes every file in `downloads` and in the folders of installs not
    // running (other folders are left alone, and every failure here is
    // ignored), then creates and holds this install's folder. Fails only when
    // that folder cannot be created. Thread-safe: claims never overlap.
    [[nodiscard]] static Result<InstallFolder> claim(const std::filesystem::path& downloads, std::string_view id);

    InstallFolder(InstallFolder&& other) noexcept;
    InstallFolder& operator=(InstallFolder&&) = delete;
    ~InstallFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit InstallFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;  // empty once moved from
};

}  // namespace velm
