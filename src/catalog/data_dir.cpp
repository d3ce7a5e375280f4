/*
 * Works out the program's data folder from the environment and wraps the file helpers its JSON
 * files use. resolve_data_dir only computes the path. current_data_dir applies it to the live
 * environment, and data_dir turns a failure into an empty path. A writer takes lock_json_file
 * first, then calls write_json_atomically, whose temporary file is named by temp_json_path.
 */
#include "catalog/data_dir.h"

#include "common/build_config.h"

namespace velm {

Result<std::filesystem::path> resolve_data_dir(const Environment& environment) {
    std::filesystem::path base;
    if (auto local_app_data = absolute_folder_variable(environment, "LOCALAPPDATA")) {
        base = *local_app_data;
    } else if (auto xdg_data_home = absolute_folder_variable(environment, "XDG_DATA_HOME")) {
        base = *xdg_data_home;
    } else if (auto home = home_folder(environment)) {
        // Never a shared folder such as the temporary one: another user could plant files there.
        base = std::filesystem::path(*home) / ".local" / "share";
    } else {
        // With none of the three variables usable the call fails. data_dir then answers an empty,
        // relative path, which later readers and writers must check for.
        return fail(std::string(no_data_dir_text));
    }
    return base / std::string(config::identifier) / "data";
}

Result<std::filesystem::path> current_data_dir() { return resolve_data_dir(process_environment()); }

std::filesystem::path data_dir() {
    auto folder = current_data_dir();
    return folder ? std::move(*folder) : std::filesystem::path();
}

std::filesystem::path temp_json_path(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    // For "apps.json" the stem is "apps", giving "apps.json.tmp". A name with no dot, or with only
    // a leading one such as ".cache", is kept whole, giving ".cache.json.tmp".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return target.parent_path() / (stem + ".json.tmp");
}

Status write_json_atomically(const std::filesystem::path& target, std::string_view bytes) {
    ReplaceOptions options;
    options.temporary = temp_json_path(target);
    return replace_file_atomically(target, bytes, options);
}

Result<std::string> read_json_file(const std::filesystem::path& path, std::size_t limit) {
    return read_whole_file(path, limit);
}

Result<FileLock> lock_json_file(const std::filesystem::path& target) {
    if (target.has_parent_path())
        if (Status folder = create_private_folders(target.parent_path()); !folder) return failure_of(folder);
    return FileLock::beside(target);
}

}  // namespace velm
