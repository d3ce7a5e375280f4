/*
 * Creates, on request, each kind of entry a bounded small-file reader must refuse. It also lists
 * the kinds with readable names so tests can loop over all of them.
 */
#include "support/unreadable_files.h"

#include <sys/stat.h>

#include <stdexcept>

#include "support/scoped_data_folder.h"

namespace velm::testing {

std::vector<UnreadableFile> unreadable_files() {
    return {
        {"FIFO", UnreadableKind::Fifo},
        {"link to /dev/zero", UnreadableKind::LinkToDevZero},
        {"folder", UnreadableKind::Folder},
        {"one byte beyond the bound", UnreadableKind::Oversized},
    };
}

void make_unreadable_file(const UnreadableFile& file, const std::filesystem::path& path, const std::string& content,
                          std::size_t bound) {
    // create_directories does not fail on a folder that already exists, so several entries can
    // share one parent.
    std::filesystem::create_directories(path.parent_path());
    switch (file.kind) {
        case UnreadableKind::Fifo:
            // The requested mode is still reduced by the process umask.
            if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
            return;
        case UnreadableKind::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", path); return;
        // The folder gets a child so that it is not empty.
        case UnreadableKind::Folder: std::filesystem::create_directories(path / "inside"); return;
        case UnreadableKind::Oversized: {
            std::string bytes = content;
            // resize pads with spaces or truncates, giving exactly bound + 1 bytes. For example,
            // content of 10 bytes with bound 4 is cut to its first 5 bytes.
            bytes.resize(bound + 1, ' ');
            write_whole_file(path, bytes);
            return;
        }
    }
}

}  // namespace velm::testing
