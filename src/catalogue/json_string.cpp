/*
 * Writes a text as a JSON string byte by byte: ASCII is escaped where JSON requires. A byte at or
 * above 0x80 starts a UTF-8 sequence whose length comes from the lead byte and is checked by
 * is_valid_utf8. A valid sequence is copied whole; otherwise one byte is consumed, U+FFFD emitted
 * and scanning resumes at the next byte.
 */
#include "catalogue/json_string.h"

#include "common/text.h"

namespace velm {
namespace {

// The length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    // Leads 0x80 to 0xDF give 2, continuation bytes included, which then fail validation; a
    // sequence running past the end, such as a lone final 0xC3, gives 0.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) return 0;
    return is_valid_utf8(text.substr(i, length)) ? length : 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                // U+FFFD in UTF-8; only the bad byte is skipped, so "\xC3A" gives U+FFFD then "A".
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

}  // namespace velm
