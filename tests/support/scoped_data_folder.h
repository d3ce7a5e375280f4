#pragma once

// A data folder inside a fresh temporary folder for as long as it lives, then
// removes it. Tests hand data_dir() to the code (in Services or as the
// argument), as start-up hands down the folder it worked out; nothing here
// touches the environment.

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
    // The data folder to hand down; it exists only once something writes there.
    std::filesystem::path data_dir() const;
    std::filesystem::path downloads() const { return data_dir() / "downloads"; }

private:
    std::filesystem::path root_;
};

std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, const std::string& bytes);
// Every entry below `folder`, as paths relative to it with "/" between parts,
// folders marked with a trailing "/", sorted.
std::vector<std::string> tree_of(const std::filesystem::path& folder);

}  // namespace velm::testing
