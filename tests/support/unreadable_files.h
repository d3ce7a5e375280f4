#pragma once

// Things that can stand where a reader expects a small regular file: a FIFO
// (an open that would wait for a writer), a link to /dev/zero (endless), a
// folder, and a regular file one byte longer than the reader's bound. Each
// reader must treat every one as unreadable, at once.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velm::testing {

enum class UnreadableKind { Fifo, LinkToDevZero, Folder, Oversized };

struct UnreadableFile {
    const char* name;
    UnreadableKind kind;
};

std::vector<UnreadableFile> unreadable_files();

// Puts the thing at `path` (creating the parent folder). An oversized file is
// `content` followed by spaces up to `bound` + 1 bytes, so that it would read
// as `content` if the bound were ignored.
void make_unreadable_file(const UnreadableFile& file, const std::filesystem::path& path, const std::string& content,
                          std::size_t bound);

}  // namespace velm::testing
