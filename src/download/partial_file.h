#pragma once

// The file into which a download is written while it arrives. Owns its file
// descriptor; closing twice or never is safe (the destructor closes).

#include <filesystem>
#include <span>

#include "common/result.h"

namespace velm {

class PartialFile {
public:
    // Creates the file for writing; an existing file of that name is emptied.
    [[nodiscard]] static Result<PartialFile> create(const std::filesystem::path& path);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&&) = delete;
    ~PartialFile();

    // Writes all of `bytes`, repeating writes that a signal interrupts. A
    // write that accepts no byte fails with "failed to write whole buffer".
    [[nodiscard]] Status write_all(std::span<const char> bytes);

    // Closes the file; the error of a failed close (data that never reached
    // the file) is reported.
    [[nodiscard]] Status close();

private:
    explicit PartialFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace velm
