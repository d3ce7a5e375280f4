#pragma once

// The files built into the program (generated at build time from the page
// folder and icons/).

#include <span>

#include "platform/embedded_file.h"

namespace velm::program {

std::span<const EmbeddedFile> page_files();  // Brotli-compressed
std::span<const EmbeddedFile> icon_files();  // "/32x32.png" (window icon), "/toast.png"

}  // namespace velm::program
