#pragma once

// Points the data folder into a fresh temporary folder for as long as it
// lives (LOCALAPPDATA; XDG_DATA_HOME too, in case a test unsets the first;
// HOME is saved because fallback tests change it), then puts the environment
// back and removes the folder. Tests run in
// processes of their own, so changing the environment is safe.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm::testing {

class ScopedDataFolder {
public:
    ScopedDataFolder();
    ~ScopedDataFolder();
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    // The temporary folder that holds everything.
    const std::filesystem::path& root() const { return root_; }
    // Where data_dir() points now.
    std::filesystem::path data_dir() const;
    std::filesystem::path downloads() const { return data_dir() / "downloads"; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, const std::string& bytes);
// Every entry below `folder`, as paths relative to it with "/" between parts,
// folders marked with a trailing "/", sorted.
std::vector<std::string> tree_of(const std::filesystem::path& folder);

}  // namespace velm::testing
