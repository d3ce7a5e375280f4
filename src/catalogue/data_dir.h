#pragma once

// Where the program keeps its files, and the atomic replacement of JSON files.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velm {

// LOCALAPPDATA/app.quor.velm/data when LOCALAPPDATA is set, else the XDG data
// home ($XDG_DATA_HOME, else ~/.local/share)/app.quor.velm/data. Computes only.
std::filesystem::path data_dir();

// The target with its extension replaced by "json.tmp", in the same folder.
std::filesystem::path temp_json_path(const std::filesystem::path& target);

// Writes bytes to temp_json_path(target) and renames it over target, creating
// the target's folder first. The caller holds the file's lock (json_file_lock).
// A failed rename removes the temporary; a failed write may leave it.
[[nodiscard]] Status write_json_atomically(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file, or the text of the failure (a folder in its
// place counts as a failure). Needs no lock: writes replace files by rename.
[[nodiscard]] Result<std::string> read_json_file(const std::filesystem::path& path);

// One lock per JSON file of the data folder: held across each write (and each
// read-change-write) so that two writes of one file never overlap.
enum class JsonFile { Prefs, AppList };
std::mutex& json_file_lock(JsonFile file);

}  // namespace velm
