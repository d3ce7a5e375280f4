#pragma once

// The regedit export format ("Windows Registry Editor Version 5.00", UTF-8)
// line by line: key headers, value lines and their data, both ways. Pure
// functions of text; nothing here touches a file.
//
// A file holds one root key. Lines:
//   [HKEY_CURRENT_USER\Software\Key]        a key (parents exist implicitly)
//   "Name"="text"                           REG_SZ; \" and \\ escape
//   @="text"                                the key's default value
//   "Name"=dword:0000002a                   REG_DWORD
//   "Name"=hex:01,02  hex(7):41,00,00,00    binary / any type by number, bytes
//   "Name"=-                                the value is absent
// A line ending in "\" continues on the next one (long hex lists). Blank lines,
// lines starting with ";" and lines that can't be read are ignored by readers
// and kept as they are by writers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velm::regfile {

inline constexpr std::string_view format_header_line = "Windows Registry Editor Version 5.00";

// Calls `line` for every logical line (continuations joined, "\r" dropped).
// The text given is the logical line's content with continuation breaks
// removed; `raw` is the original text of all its physical lines.
template <class Callback>
void for_each_logical_line(std::string_view text, Callback&& line);

struct KeyHeader {
    bool deletes = false;              // "[-...]": a removed key, not a key
    std::vector<std::u16string> path;  // below the root, as written
};

// The header of a section, when `line` is one naming this file's root
// (compared without letter case); nothing for any other line.
std::optional<KeyHeader> parse_key_header(std::string_view line, std::string_view root_name);
// True when the line looks like a header at all (readable or not).
bool looks_like_header(std::string_view line);

struct ValueLine {
    std::u16string name;                 // "" for the default value "@"
    std::optional<RegistryValue> value;  // nothing for "=-"
};

// A value line, or nothing when it is not one or can't be read.
std::optional<ValueLine> parse_value_line(std::string_view line);

// Just the value name of a line that starts like a value line.
std::optional<std::u16string> parse_value_name(std::string_view line);

// Text forms for writing. Names that can't be written (not valid UTF-16, or
// holding a line break) give nothing.
std::optional<std::string> format_key_header(std::string_view root_name, const std::vector<std::u16string>& path);
std::optional<std::string> format_value_line(std::u16string_view name, const RegistryValue& value);

// Key paths compared component by component without letter case.
bool key_paths_equal(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b);
// True when `path` is `key` or lies below it.
bool key_path_within(const std::vector<std::u16string>& path, const std::vector<std::u16string>& key);

// Splits a registry path at "\"; nothing when a component is empty.
std::optional<std::vector<std::u16string>> split_key_path(std::u16string_view path);

// ---- implementation of the template ----

namespace detail {
// One physical line without its line break, and where the next one starts.
inline std::string_view physical_line(std::string_view text, std::size_t start, std::size_t& next) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    next = end < text.size() ? end + 1 : end;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}
inline bool ends_with_continuation(std::string_view line) {
    std::size_t last = line.find_last_not_of(" \t");
    return last != std::string_view::npos && line[last] == '\\';
}
}  // namespace detail

template <class Callback>
void for_each_logical_line(std::string_view text, Callback&& line) {
    std::size_t position = 0;
    std::string joined;
    while (position < text.size()) {
        std::size_t start = position;
        std::size_t next = 0;
        std::string_view first = detail::physical_line(text, position, next);
        position = next;
        std::size_t raw_end = start + first.size();
        // Only an indented line continues a line ending in "\", as regedit
        // writes them; anything else starts a line of its own, so a stray
        // backslash never swallows the header after it.
        auto continues_here = [&](std::string_view current) {
            return detail::ends_with_continuation(current) && position < text.size() &&
                   (text[position] == ' ' || text[position] == '\t');
        };
        if (!continues_here(first)) {
            line(first, text.substr(start, raw_end - start));
            continue;
        }
        joined.assign(first.substr(0, first.find_last_not_of(" \t")));
        std::string_view current = first;
        while (continues_here(current)) {
            current = detail::physical_line(text, position, next);
            raw_end = position + current.size();
            position = next;
            std::size_t indent = current.find_first_not_of(" \t");
            std::string_view content = indent == std::string_view::npos ? std::string_view() : current.substr(indent);
            if (continues_here(current)) joined.append(content.substr(0, content.find_last_not_of(" \t")));
            else joined.append(content);
        }
        line(std::string_view(joined), text.substr(start, raw_end - start));
    }
}

}  // namespace velm::regfile
