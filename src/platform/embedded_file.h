#pragma once

// A file built into the executable: the page's files (stored Brotli-compressed)
// and the window icon (stored as it is). The build generates the tables.

#include <cstddef>
#include <span>
#include <string_view>

namespace velm {

enum class FileStorage { Plain, Brotli };

struct EmbeddedFile {
    std::string_view path;  // absolute within its set, e.g. "/index.html"
    std::span<const unsigned char> bytes;
    std::size_t original_size = 0;
    FileStorage storage = FileStorage::Plain;
};

}  // namespace velm
