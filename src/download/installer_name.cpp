#include "download/installer_name.h"

#include "common/text.h"

namespace velm {
namespace {

bool is_kept_ascii(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_';
}

// The length of the UTF-8 sequence that starts at `text[at]`, or 1 for a byte
// that starts none (each such byte then counts as a character of its own).
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size() || !is_valid_utf8(text.substr(at, length))) return 1;
    return length;
}

}  // namespace

std::string installer_file_name(std::string_view url) {
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);

    std::string name;
    for (std::size_t at = 0; at < rest.size();) {
        const auto byte = static_cast<unsigned char>(rest[at]);
        if (is_kept_ascii(byte)) {
            name += static_cast<char>(byte);
            ++at;
        } else {
            name += '_';
            at += byte < 0x80 ? 1 : sequence_length(rest, at);
        }
    }

    const auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.empty()) name = "installer";
    if (name.size() < 4 || !ends_with(to_lower_ascii(name), ".exe")) name += ".exe";
    return name;
}

}  // namespace velm
