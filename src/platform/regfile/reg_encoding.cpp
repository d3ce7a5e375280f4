#include "platform/regfile/reg_encoding.h"

#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace velm::regfile {
namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_bom = "\xFF\xFE";

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// Text that this program can read and write back as UTF-8. A NUL never
// stands in such a file; NULs are what UTF-16 without a byte-order mark
// (either byte order) shows where its text is ASCII.
// Each lookup reads the files anew, so this runs over every byte of them every
// time: eight ASCII bytes at a step, and the validator only over each run of
// other bytes (a UTF-8 sequence has no ASCII byte inside it).
bool is_utf8_text(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    constexpr std::uint64_t low_bits = 0x0101010101010101u;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & high_bits) == 0) {
                if (((word - low_bits) & ~word & high_bits) != 0) return false;  // a NUL byte
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < size && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        if (!is_valid_utf8(text.substr(i, end - i))) return false;
        i = end;
    }
    return true;
}

}  // namespace

RegistryResult<RegFileText> decode_reg_file(std::string_view bytes) {
    if (!starts_with_bytes(bytes, utf16le_bom)) {
        // Anything else must be UTF-8 (UTF-16BE's "FE FF" never is): a file in
        // another encoding would get UTF-8 lines written into it.
        const bool bom = starts_with_bytes(bytes, utf8_bom);
        const std::string_view text = bom ? bytes.substr(utf8_bom.size()) : bytes;
        if (!is_utf8_text(text)) return registry_error(registry_code::registry_corrupt);
        return RegFileText{std::string(text), bom ? RegEncoding::Utf8WithBom : RegEncoding::Utf8};
    }
    bytes.remove_prefix(utf16le_bom.size());
    if (bytes.size() % 2 != 0) return registry_error(registry_code::registry_corrupt);
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (!is_valid_utf16(units)) return registry_error(registry_code::registry_corrupt);
    return RegFileText{utf16_to_utf8(units), RegEncoding::Utf16le};
}

std::string encode_reg_file(std::string_view text, RegEncoding encoding) {
    switch (encoding) {
        case RegEncoding::Utf8: return std::string(text);
        case RegEncoding::Utf8WithBom: return std::string(utf8_bom) + std::string(text);
        case RegEncoding::Utf16le: {
            std::string out(utf16le_bom);
            for (char16_t unit : utf8_to_utf16(text)) {
                out.push_back(static_cast<char>(unit & 0xFF));
                out.push_back(static_cast<char>(unit >> 8));
            }
            return out;
        }
    }
    return std::string(text);
}

}  // namespace velm::regfile
