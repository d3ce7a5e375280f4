/*
 * Gives each test its own temporary folder and removes it, with everything below it, when the
 * ScopedDataFolder is destroyed. It also provides file helpers that go through the program's own
 * reader and writer, and a sorted listing of a folder tree that tests can compare whole.
 */
#include "support/scoped_data_folder.h"

#include "common/file_io.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace velm::testing {

ScopedDataFolder::ScopedDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place. That is why the pattern is a mutable
    // std::string, copied into root_ only after the call succeeds.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

ScopedDataFolder::~ScopedDataFolder() {
    std::error_code ignored;
    // The error_code overload is used so that the destructor never throws, even if the folder is
    // already gone.
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path ScopedDataFolder::data_dir() const { return root_ / "local" / "app.quor.velm" / "data"; }

// Through the program's own reader and writer, so that tests meet files as
// the program does. Failures throw: a test helper that can't do its job
// must stop the test.
std::string read_whole_file(const std::filesystem::path& path) {
    auto bytes = velm::read_whole_file(path, std::size_t{1} << 30, MissingFile::ReadsEmpty);
    if (!bytes) throw std::runtime_error("reading " + path.string() + ": " + bytes.error());
    return std::move(*bytes);
}

void write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
    const Status written = replace_file_atomically(path, bytes);
    if (!written) throw std::runtime_error("writing " + path.string() + ": " + written.error());
}

std::vector<std::string> tree_of(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    // A failed open or step sets error and ends the loop, so a missing or unreadable folder yields
    // whatever entries were gathered so far instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = std::filesystem::relative(it->path(), folder).generic_string();
        if (it->is_directory()) name += "/";
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace velm::testing
