#pragma once

// A registry file as a writer changes it: its lines kept as written, so a
// change touches only the lines of the value it changes. Comments, lines that
// can't be read and hand-written layout survive every write.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velm::regfile {

class RegDocument {
public:
    RegDocument(std::string_view text, std::string_view root_name);

    // A key exists when a section names it or a key below it.
    bool key_exists(const std::vector<std::u16string>& path) const;

    // Adds a section for the key when it does not exist. False when the path
    // can't be written.
    [[nodiscard]] bool ensure_key(const std::vector<std::u16string>& path);

    // Writes the value's line in place of its first line in the key's
    // sections (dropping any others), or at the end of the key's last section
    // when it has none. A value that exists keeps the spelling of its name,
    // as on Windows. Answers the name as stored, or
    // nothing when the key or the name can't be written.
    [[nodiscard]] std::optional<std::u16string> set_value(const std::vector<std::u16string>& path,
                                                          std::u16string_view name, const RegistryValue& value);

    // Removes the value's lines. Answers the name as it was stored, or nothing
    // when the key holds no such value.
    [[nodiscard]] std::optional<std::u16string> delete_value(const std::vector<std::u16string>& path,
                                                             std::u16string_view name);

    std::string text() const;

private:
    struct Line {
        std::string text;  // the raw physical lines, without the last one's ending
        enum class Kind { Header, Value, Other } kind = Kind::Other;
        std::optional<std::vector<std::u16string>> header_path;  // a readable header of a key
        std::u16string value_name;                               // Value
        bool value_present = false;                              // Value: data, not "=-"
        // After the last physical line, as read: "\n" or "\r\n"; at the
        // file's end also a lone "\r" or nothing.
        std::string ending = "\n";
    };

    Line new_line(Line line) const;  // with the file's own line ending

    // The index of the header line owning each line (or -1).
    std::vector<long> owning_headers() const;
    bool is_header_of(const Line& line, const std::vector<std::u16string>& path) const;

    std::string root_name_;
    std::vector<Line> lines_;
    std::string new_line_ending_ = "\n";
};

}  // namespace velm::regfile
