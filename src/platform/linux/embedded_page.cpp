#include "platform/linux/embedded_page.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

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

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    if (file.storage == FileStorage::Plain) {
        return std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    std::string out(file.original_size, '\0');
    std::size_t decoded_size = out.size();
    BrotliDecoderResult result = BrotliDecoderDecompress(file.bytes.size(), file.bytes.data(), &decoded_size,
                                                         reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.original_size) return std::nullopt;
    return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    for (const auto& entry : content_types) {
        if (ends_with_ignoring_case(path, entry.extension)) return entry.content_type;
    }
    return "application/octet-stream";
}

std::optional<PageResource> read_page_file(std::span<const EmbeddedFile> files, std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& file : files) {
        if (file.path != path) continue;
        auto bytes = decompress(file);
        if (!bytes) return std::nullopt;
        return PageResource{std::string(content_type_for(path)), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace velm::gtk_host
