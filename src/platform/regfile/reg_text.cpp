/*
 * Reads and writes the lines of a regedit-export text: key headers such as "[ROOT\A\B]" or
 * "[-ROOT\A]", and value lines made of "@" or a quoted name, then "=", then quoted text, "dword:",
 * "hex:" or "hex(n):" data, or "-" for a deleted value. Parsing runs from the name part to the
 * data and turns quoted text into REG_SZ bytes. Formatting picks quoted text when REG_SZ data
 * reads back to the same bytes, "dword:" for four-byte DWORDs, and otherwise a hex byte list
 * wrapped below 80 columns. Key paths are vectors of UTF-16 components, compared with
 * registry_names_equal.
 */
#include "platform/regfile/reg_text.h"

#include <cstdint>

#include "common/text.h"

namespace velm::regfile {
namespace {

// Blanks are spaces and tabs only; an all-blank text gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII text is widened byte for byte without running the validator; any other text must be valid
// UTF-8, or the answer is nothing.
std::optional<std::u16string> utf16_of_valid_utf8(std::string_view text) {
    if (is_ascii(text)) return std::u16string(text.begin(), text.end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return utf8_to_utf16(text);
}

// REG_SZ data straight from UTF-8 text; most texts are ASCII and take one pass.
std::optional<RegistryValue> sz_value_of_utf8(std::string_view text) {
    if (!is_ascii(text)) {
        auto units = utf16_of_valid_utf8(text);
        if (!units) return std::nullopt;
        return sz_value(*units);
    }
    // Each ASCII byte becomes the low byte of a little-endian UTF-16 unit, and the extra zero pair
    // is the terminating NUL: "ab" gives 61 00 62 00 00 00, six bytes.
    RegistryValue value{RegistryType::Sz, std::vector<std::uint8_t>((text.size() + 1) * 2, 0)};
    for (std::size_t i = 0; i < text.size(); ++i) value.data[2 * i] = static_cast<std::uint8_t>(text[i]);
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parse_hex_number(std::string_view digits) {
    // At most eight digits, so the number always fits 32 bits: nine digits fail instead of
    // wrapping. An empty text or a non-hex character also fails.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : digits) {
        int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

// A quoted text starting at text[0] == '"': answers its unescaped content and
// the position after the closing quote. "\\" and "\"" are escapes; any other
// backslash stands for itself, so a hand-written "C:\Apps" reads as meant.
std::optional<std::string> parse_quoted(std::string_view text, std::size_t& after) {
    std::string content;
    std::size_t i = 1;
    for (;;) {
        std::size_t special = i;
        while (special < text.size() && text[special] != '"' && text[special] != '\\') ++special;
        // Reaching the end without a closing quote fails the whole line.
        if (special == text.size()) return std::nullopt;
        content.append(text.substr(i, special - i));
        if (text[special] == '"') {
            after = special + 1;
            return content;
        }
        // Example: the quoted text C:\Apps\\x reads as C:\Apps\x, because "\A" keeps its backslash
        // and "\\" becomes one. A backslash at the very end keeps itself, and the next pass then
        // fails because no closing quote follows.
        if (special + 1 < text.size() && (text[special + 1] == '\\' || text[special + 1] == '"')) {
            content.push_back(text[special + 1]);
            i = special + 2;
        } else {
            content.push_back('\\');
            i = special + 1;
        }
    }
}

std::optional<std::vector<std::uint8_t>> parse_byte_list(std::string_view list) {
    std::vector<std::uint8_t> bytes;
    list = trim_blanks(list);
    // A blank list is zero bytes, so "hex:" alone is an empty value.
    if (list.empty()) return bytes;
    bytes.reserve(list.size() / 3 + 1);
    std::size_t position = 0;
    // Each piece between commas must be one or two hex digits. "01, 2 ,ff," gives 01 02 ff, since
    // one trailing comma is allowed. A leading comma, ",," or "123" fails.
    while (position <= list.size()) {
        std::size_t comma = list.find(',', position);
        std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        std::string_view piece = trim_blanks(list.substr(position, end - position));
        if (piece.empty()) {
            if (comma == std::string_view::npos) break;  // a trailing comma
            return std::nullopt;
        }
        if (piece.size() > 2) return std::nullopt;
        auto byte = parse_hex_number(piece);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
        if (comma == std::string_view::npos) break;
        position = comma + 1;
    }
    return bytes;
}

std::optional<RegistryValue> parse_value_data(std::string_view data) {
    // Quoted data is not trimmed first, and anything but blanks after the closing quote fails the
    // line.
    if (!data.empty() && data.front() == '"') {
        std::size_t after = 0;
        auto text = parse_quoted(data, after);
        if (!text || !trim_blanks(data.substr(after)).empty()) return std::nullopt;
        return sz_value_of_utf8(*text);
    }
    data = trim_blanks(data);
    // Prefixes match in any ASCII case, so "DWORD:" works too. The number is stored as four
    // little-endian bytes: dword:00000102 gives 02 01 00 00.
    if (starts_with_ignoring_ascii_case(data, "dword:")) {
        auto number = parse_hex_number(data.substr(6));
        if (!number) return std::nullopt;
        RegistryValue value{RegistryType::Dword, {}};
        for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<std::uint8_t>(*number >> shift));
        return value;
    }
    if (starts_with_ignoring_ascii_case(data, "hex:")) {
        auto bytes = parse_byte_list(data.substr(4));
        if (!bytes) return std::nullopt;
        return RegistryValue{RegistryType::Binary, std::move(*bytes)};
    }
    if (starts_with_ignoring_ascii_case(data, "hex(")) {
        // The type is hex, so "hex(a):" names type 10. The number is cast to RegistryType as
        // written, and "hex():" fails for its empty number.
        std::size_t close = data.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        auto type = parse_hex_number(data.substr(4, close - 4));
        if (!type) return std::nullopt;
        auto bytes = parse_byte_list(data.substr(close + 2));
        if (!bytes) return std::nullopt;
        return RegistryValue{static_cast<RegistryType>(*type), std::move(*bytes)};
    }
    return std::nullopt;
}

// The value name and where its "=" ends.
std::optional<std::u16string> parse_name_part(std::string_view line, std::size_t& data_start) {
    // "@" names the default value with an empty name, while a quoted name is unescaped and must be
    // valid UTF-8. Blanks may stand on either side of the "=".
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(first);
    std::u16string name;
    std::size_t after = 0;
    if (rest.front() == '@') {
        after = 1;
    } else if (rest.front() == '"') {
        auto text = parse_quoted(rest, after);
        if (!text) return std::nullopt;
        auto units = utf16_of_valid_utf8(*text);
        if (!units) return std::nullopt;
        name = std::move(*units);
    } else {
        return std::nullopt;
    }
    std::size_t equals = rest.find_first_not_of(" \t", after);
    if (equals == std::string_view::npos || rest[equals] != '=') return std::nullopt;
    std::size_t data = rest.find_first_not_of(" \t", equals + 1);
    // data_start counts from the start of the whole line and points past the blanks after "=", or
    // at the line's end when no data follows.
    data_start = first + (data == std::string_view::npos ? rest.size() : data);
    return name;
}

void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
}

// The text of REG_SZ data when it can be written between quotes and read back
// to the same bytes: valid UTF-16, one NUL at the end and none before it, no
// control characters (a line break would end the line).
std::optional<std::string> quotable_text(const RegistryValue& value) {
    // The data must be whole UTF-16 units that include the NUL, so empty data or an odd size is
    // written as a hex byte list instead. For example, 61 00 00 00 is written as "a", but 61 00
    // without its NUL is not quoted.
    if (value.type != RegistryType::Sz || value.data.size() < 2 || value.data.size() % 2 != 0) return std::nullopt;
    std::u16string units = utf16_units_of(value.data);
    if (units.back() != 0) return std::nullopt;
    units.pop_back();
    // A NUL before the end is below 0x20, so this loop rejects it along with the other control
    // units.
    for (char16_t unit : units)
        if (unit < 0x20 || unit == 0x7F) return std::nullopt;
    if (!is_valid_utf16(units)) return std::nullopt;
    return utf16_to_utf8(units);
}

void append_byte_list(std::string& out, const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // The length counts from the last "\n" already in out, so the wrap accounts for the name and
    // the "hex:" prefix the caller wrote on the same line.
    std::size_t line_length = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
        line_length += 2;
        if (i + 1 == bytes.size()) break;
        out.push_back(',');
        ++line_length;
        // Once a comma takes the line past 76 columns, the list continues after "\\\n" on a line
        // indented by two spaces. The last byte never gets a comma or a break after it.
        if (line_length > 76) {  // regedit keeps lines under 80 columns
            out += "\\\n  ";
            line_length = 2;
        }
    }
}

}  // namespace

// Only the first non-blank character decides. A line such as "[HKEY" without a closing bracket
// still counts as a header here, even though parse_key_header rejects it.
bool looks_like_header(std::string_view line) {
    std::string_view trimmed = trim_blanks(line);
    return !trimmed.empty() && trimmed.front() == '[';
}

std::optional<KeyHeader> parse_key_header(std::string_view line, std::string_view root_name) {
    std::string_view trimmed = trim_blanks(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
    std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
    KeyHeader header;
    if (!inner.empty() && inner.front() == '-') {
        header.deletes = true;
        inner.remove_prefix(1);
    }
    // The first component must equal root_name in any ASCII case. With root HKEY_CURRENT_USER,
    // "[hkey_current_user\Software\App]" gives the path {Software, App}, and the root alone gives
    // an empty path. A doubled or trailing backslash fails because of its empty component.
    std::size_t slash = inner.find('\\');
    if (!equal_ignoring_ascii_case(inner.substr(0, slash), root_name)) return std::nullopt;
    while (slash != std::string_view::npos) {
        std::size_t start = slash + 1;
        slash = inner.find('\\', start);
        std::string_view component = inner.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component.empty()) return std::nullopt;
        auto units = utf16_of_valid_utf8(component);
        if (!units) return std::nullopt;
        header.path.push_back(std::move(*units));
    }
    return header;
}

std::optional<std::u16string> parse_value_name(std::string_view line) {
    std::size_t data_start = 0;
    return parse_name_part(line, data_start);
}

std::optional<ValueLine> parse_value_line(std::string_view line) {
    std::size_t data_start = 0;
    auto name = parse_name_part(line, data_start);
    if (!name) return std::nullopt;
    std::string_view data = line.substr(data_start);
    // A "-" as data marks a deleted value, answered as a name with no value.
    if (trim_blanks(data) == "-") return ValueLine{std::move(*name), std::nullopt};
    auto value = parse_value_data(data);
    if (!value) return std::nullopt;
    return ValueLine{std::move(*name), std::move(*value)};
}

std::optional<std::string> format_key_header(std::string_view root_name, const std::vector<std::u16string>& path) {
    std::string line = "[";
    line += root_name;
    for (const auto& component : path) {
        // A component that is empty, holds a backslash (which would split it in two) or a line
        // break, or is not valid UTF-16 can't be written, and the whole header fails.
        if (component.empty() || !is_valid_utf16(component)) return std::nullopt;
        for (char16_t unit : component)
            if (unit == u'\\' || unit == u'\n' || unit == u'\r') return std::nullopt;
        line += '\\';
        line += utf16_to_utf8(component);
    }
    line += ']';
    return line;
}

std::optional<std::string> format_value_line(std::u16string_view name, const RegistryValue& value) {
    if (!is_valid_utf16(name)) return std::nullopt;
    // Names may hold backslashes and quotes, because append_escaped escapes them. Only line breaks
    // or invalid UTF-16 prevent a name from being written.
    for (char16_t unit : name)
        if (unit == u'\n' || unit == u'\r') return std::nullopt;
    std::string line;
    if (name.empty()) {
        line = "@";
    } else {
        line = "\"";
        append_escaped(line, utf16_to_utf8(name));
        line += '"';
    }
    line += '=';
    if (auto text = quotable_text(value)) {
        line += '"';
        append_escaped(line, *text);
        line += '"';
    } else if (value.type == RegistryType::Dword && value.data.size() == 4) {
        static constexpr char digits[] = "0123456789abcdef";
        // The bytes 02 01 00 00 become "dword:00000102", always eight lowercase digits.
        std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                               (static_cast<std::uint32_t>(value.data[3]) << 24);
        line += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) line.push_back(digits[(number >> shift) & 0xF]);
    } else {
        if (value.type == RegistryType::Binary) {
            line += "hex:";
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            std::string number;
            auto type = static_cast<std::uint32_t>(value.type);
            // The type is written in lowercase hex without leading zeros, so type 7 gives
            // "hex(7):" and type 0 gives "hex(0):".
            do {
                number.insert(number.begin(), digits[type & 0xF]);
                type >>= 4;
            } while (type != 0);
            line += "hex(" + number + "):";
        }
        append_byte_list(line, value.data);
    }
    return line;
}

bool key_paths_equal(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    // Components compare with registry_names_equal, so the case rules come from there.
    return a.size() == b.size() && key_path_within(a, b);
}

bool key_path_within(const std::vector<std::u16string>& path, const std::vector<std::u16string>& key) {
    // True when key is a prefix of path, equal paths included. An empty key contains every path.
    if (path.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!registry_names_equal(path[i], key[i])) return false;
    return true;
}

std::optional<std::vector<std::u16string>> split_key_path(std::u16string_view path) {
    std::vector<std::u16string> components;
    // An empty text is the root itself, with no components. A leading, trailing or doubled
    // backslash fails because of the empty component.
    if (path.empty()) return components;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find(u'\\', start);
        std::u16string_view component = path.substr(start, slash == std::u16string_view::npos ? slash : slash - start);
        if (component.empty()) return std::nullopt;
        components.emplace_back(component);
        if (slash == std::u16string_view::npos) return components;
        start = slash + 1;
    }
}

}  // namespace velm::regfile
