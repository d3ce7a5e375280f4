#pragma once

// Looking up the page files built into the executable and turning them back
// into the bytes the web view asks for. No GTK here, so it is easy to test.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded_file.h"

namespace velm::gtk_host {

struct PageResource {
    std::string content_type;
    std::string bytes;
};

// The content type by file extension (case-insensitive); unknown extensions
// are served as opaque bytes so that the web view never guesses a script.
std::string_view content_type_for(std::string_view path);

// The file stored under `path` ("/" stands for "/index.html"), decompressed;
// none when no such file is embedded or its stored bytes are damaged.
std::optional<PageResource> read_page_file(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace velm::gtk_host
