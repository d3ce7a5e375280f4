#pragma once

// Whole-file reads and replacements for the registry files and the autostart
// entries. A replacement is written to a fresh temporary file in the same
// folder, flushed, and renamed over the target, so a reader sees the old file
// or the new one whole, never a part.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace velm::regfile {

// The file's bytes; a missing file reads as empty.
RegistryResult<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder when missing. The temporary is removed when any step fails.
RegistryStatus replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the file; a missing file is no failure.
RegistryStatus remove_file(const std::filesystem::path& path);

// The error for a failed file operation with this errno.
RegistryError file_error(int error_number);

}  // namespace velm::regfile
