/*
 * Serves the page files built into the program. read_page_file finds the first entry whose path
 * matches exactly, with "/" mapped to "/index.html". decompress returns Plain bytes as stored or
 * Brotli-decodes the rest. content_type_for takes the type of the first table extension that the
 * lowercased path ends with.
 */
#include "platform/linux/embedded_page.h"

#include <array>
#include <string>
#include <utility>

#include <brotli/decode.h>

#include "common/text.h"

namespace velm::gtk_host {

namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array<TypeByExtension, 17> content_types = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
}};

std::optional<std::string> decompress(const EmbeddedFile& file) {
    if (file.storage == FileStorage::Plain) {
        return std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    // The buffer holds exactly original_size bytes, and any other decoded length is refused. For
    // example, with original_size 10 and 8 bytes decoded, decoded_size is 8, so the result is
    // none.
    std::string out(file.original_size, '\0');
    std::size_t decoded_size = out.size();
    BrotliDecoderResult result = BrotliDecoderDecompress(file.bytes.size(), file.bytes.data(), &decoded_size,
                                                         reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.original_size) return std::nullopt;
    return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const std::string lower_path = to_lower_ascii(path);
    for (const auto& entry : content_types) {
        if (ends_with(lower_path, entry.extension)) return entry.content_type;
    }
    return "application/octet-stream";
}

std::optional<PageResource> read_page_file(std::span<const EmbeddedFile> files, std::string_view path) {
    // Only a bare "/" is mapped, so "/docs/" is looked up as written. The type comes from the
    // mapped path, giving text/html.
    if (path == "/") path = "/index.html";
    for (const auto& file : files) {
        if (file.path != path) continue;
        auto bytes = decompress(file);
        // A damaged entry ends the search; later entries with the same path are not tried.
        if (!bytes) return std::nullopt;
        return PageResource{std::string(content_type_for(path)), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace velm::gtk_host
