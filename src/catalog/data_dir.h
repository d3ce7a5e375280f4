#pragma once

// Where the program keeps its files, and the reads and atomic replacements of
// its JSON files there.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/file_io.h"
#include "common/result.h"

namespace velm {

// Why there is no data folder: every write into it fails with this text.
inline constexpr std::string_view no_data_dir_text =
    "Velm can't tell where to keep its data: neither LOCALAPPDATA, XDG_DATA_HOME nor HOME names an absolute folder.";

// LOCALAPPDATA/app.quor.velm/data, else the XDG data home ($XDG_DATA_HOME,
// else HOME/.local/share, else the account's home/.local/share) joined with
// app.quor.velm/data. A relative or empty variable counts as unset: such a
// folder would move with the working folder. Fails when no absolute base is
// left. Computes only.
[[nodiscard]] Result<std::filesystem::path> resolve_data_dir(const Environment& environment);

// resolve_data_dir of this process's environment now.
[[nodiscard]] Result<std::filesystem::path> current_data_dir();

// The data folder of current_data_dir, or an empty path when there is none;
// callers that read or write there use current_data_dir to learn why.
std::filesystem::path data_dir();

// The target with its extension replaced by "json.tmp", in the same folder.
std::filesystem::path temp_json_path(const std::filesystem::path& target);

// Writes bytes to temp_json_path(target) and renames it over target, creating
// the target's folder first. The caller holds the file's lock (lock_json_file):
// whatever lies at the temporary's name is a leftover, and is removed.
[[nodiscard]] Status write_json_atomically(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a regular file of at most `limit` bytes, or the text of
// the failure. Needs no lock: writes replace files by rename.
[[nodiscard]] Result<std::string> read_json_file(const std::filesystem::path& path, std::size_t limit);

// The lock of one JSON file, between processes and threads alike: held across
// each write (and each read-change-write) so that two writes of one file never
// overlap. The lock file lies beside the target; its folder is created. A
// lock that another process keeps holding fails after lock_wait_bound.
[[nodiscard]] Result<FileLock> lock_json_file(const std::filesystem::path& target);

}  // namespace velm
