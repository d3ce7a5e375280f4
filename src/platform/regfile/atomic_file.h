#pragma once

// The registry stand-in's files (the registry files and the autostart
// entries) through the program's one reader and atomic writer, with the
// failures as registry errors.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "platform/registry.h"

namespace velm::regfile {

// Far beyond any registry a person keeps by hand; a larger file, or anything
// but a regular file, is unreadable.
inline constexpr std::size_t registry_file_limit = 64 * 1024 * 1024;

// The file's bytes; a missing file reads as empty.
RegistryResult<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder when missing (0700); a fresh temporary of its own beside
// the file, removed when any step fails; the folder synced after the rename. With LinkAtTarget::Followed a symbolic
// link stays and its target is replaced.
RegistryStatus replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                       LinkAtTarget link = LinkAtTarget::Replaced);

// Removes the file; a missing file is no failure.
RegistryStatus remove_file(const std::filesystem::path& path);

// The error for a failed file operation with this errno.
RegistryError file_error(int error_number);

}  // namespace velm::regfile
