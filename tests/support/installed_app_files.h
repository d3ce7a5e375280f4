#pragma once

// An installed app as its installer leaves it: an Uninstall entry in the
// registry naming a program and an uninstaller, and (unless told otherwise)
// both files on disk in a folder of the test's.

#include <filesystem>
#include <string>

#include "support/memory_registry.h"

namespace velm::testing {

struct InstalledFiles {
    std::filesystem::path program;      // <folder>/<name>.exe
    std::filesystem::path uninstaller;  // <folder>/unins000.exe
};

enum class FilesOnDisk { Written, Missing };

// Writes the entry under the current user's Uninstall key as `subkey`.
InstalledFiles install_app_entry(MemoryRegistry& registry, const std::filesystem::path& folder,
                                 const std::string& subkey, const std::string& display_name, const std::string& version,
                                 FilesOnDisk files = FilesOnDisk::Written);

}  // namespace velm::testing
