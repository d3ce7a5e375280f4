// The Run value's name and command as the registry stand-in turns them into an
// XDG autostart entry: the Windows command-line split, the Exec quoting, the
// keys kept from an earlier entry, and the entry's file name.
//
// Properties: the file name is one plain component inside the autostart
// folder and gives back the value's name, so two names never share a file;
// for a command that an entry can carry, the entry is its fixed lines plus
// the keys kept from the earlier entry, whose Name and marker read back as the value's
// name and which is known as ours; the Exec line, read by the desktop-entry
// rules, gives exactly the arguments of the Windows split; a kept key
// of the earlier entry stands in the new one with its value; rewriting an
// entry over itself changes nothing; and arguments quoted by the Windows
// rules split back into themselves.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regfile/autostart_entry.h"

namespace {

using velm::regfile::split_windows_command_line;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value's name back from a file name (without ".desktop"), or nothing
// when it holds an escape that isn't "%" and two capital hex digits.
std::optional<std::string> unescape_file_name(std::string_view stem) {
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            name.push_back(stem[i]);
            continue;
        }
        if (i + 2 >= stem.size()) return std::nullopt;
        const int high = hex_digit(stem[i + 1]), low = hex_digit(stem[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return name;
}

void check_file_name(std::string_view value_name) {
    const std::string file_name = velm::regfile::autostart_file_name(value_name);
    require(file_name.ends_with(".desktop"), "the file name ends in .desktop");
    for (char c : file_name) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte < 0x7F && c != '/' && c != '\\',
                "the file name is printable ASCII without slashes");
    }
    require(file_name != "." && file_name != "..", "the file name is no folder of its own");
    const std::filesystem::path folder = "/autostart";
    require((folder / file_name).parent_path() == folder, "the entry lies in the autostart folder");
    const std::string_view stem = std::string_view(file_name).substr(0, file_name.size() - 8);
    require(unescape_file_name(stem) == std::string(value_name), "the file name gives back the value's name");
}

// The escapes of a desktop entry's string value: \s \n \t \r \\.
std::optional<std::string> unescape_string_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default: return std::nullopt;
        }
    }
    return out;
}

// The arguments of an unescaped Exec value as a launcher reads them: blanks
// between arguments; inside double quotes a backslash escapes the quote,
// backtick, dollar and backslash; "%%" is a percent sign and any other "%" a
// field code, which our entries must never hold. Nothing when malformed.
std::optional<std::vector<std::string>> split_exec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        // Every argument we write is quoted: reserved characters stay inside.
        if (exec[i] != '"') return std::nullopt;
        ++i;
        std::string argument;
        for (;;) {
            if (i == exec.size()) return std::nullopt;
            const char c = exec[i++];
            if (c == '"') break;
            if (c == '\\') {
                if (i == exec.size()) return std::nullopt;
                const char escaped = exec[i++];
                if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') return std::nullopt;
                argument.push_back(escaped);
            } else if (c == '%') {
                if (i == exec.size() || exec[i] != '%') return std::nullopt;
                ++i;
                argument.push_back('%');
            } else {
                if (c == '`' || c == '$') return std::nullopt;
                argument.push_back(c);
            }
        }
        if (i < exec.size() && exec[i] != ' ') return std::nullopt;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

void check_entry(std::string_view value_name, std::string_view command, std::string_view earlier) {
    const std::vector<std::string> arguments = split_windows_command_line(command);
    if (velm::regfile::unsayable_in_entry(arguments)) return;  // refused: no entry is written
    const std::string text = velm::regfile::autostart_entry_text(value_name, command, earlier);
    require(text.ends_with("\n"), "the entry ends with a line break");
    const std::vector<std::string_view> lines = lines_of(text);
    require(lines.size() >= 6, "the entry has its six lines");
    require(lines[0] == "[Desktop Entry]" && lines[1] == "Type=Application", "the fixed lines stand as written");
    require(lines[2].starts_with("Name=") && lines[3].starts_with("Exec=") &&
                lines[4].starts_with("X-GNOME-Autostart-enabled=") && lines.back().starts_with("X-Velm-Run-Value="),
            "the keys stand in their lines");
    for (std::size_t i = 5; i + 1 < lines.size(); ++i)
        for (std::string_view own : {"Type=", "Name=", "Exec=", "X-GNOME-Autostart-enabled=", "X-Velm-Run-Value="})
            require(!lines[i].starts_with(own), "no key that the entry writes itself is kept beside it");
    for (std::string_view line : lines) require(line.find('\r') == std::string_view::npos, "no line holds a CR");
    for (std::size_t i = 3; i + 1 < lines.size(); ++i)
        for (char c : lines[i])
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                    "the Exec and kept lines hold no control character");

    require(unescape_string_value(lines[2].substr(5)) == std::string(value_name),
            "the Name reads back as the value's name");
    require(unescape_string_value(lines.back().substr(17)) == std::string(value_name),
            "the marker reads back as the value's name");
    require(velm::regfile::is_entry_of(text, value_name), "the entry is known as ours");

    const std::optional<std::string> exec = unescape_string_value(lines[3].substr(5));
    require(exec.has_value(), "the Exec value unescapes");
    require(exec->empty() || exec->front() != ' ', "the Exec value starts with no blank");
    const auto read_back = split_exec(*exec);
    require(read_back.has_value(), "the Exec value reads by the desktop-entry quoting rules");
    require(*read_back == arguments, "the Exec line gives the Windows split's arguments");

    const std::vector<std::string> kept = velm::regfile::kept_entry_lines(text);
    for (const std::string& line : velm::regfile::kept_entry_lines(earlier))
        require(std::find(kept.begin(), kept.end(), line) != kept.end(), "every kept key of the earlier entry is kept");
    require(velm::regfile::autostart_entry_text(value_name, command, text) == text,
            "rewriting the entry over itself changes nothing");
}

// An argument quoted the way Windows programs expect it: in quotes, a quote
// escaped with a backslash, and backslashes doubled before a quote.
std::string quote_windows_argument(std::string_view argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

void check_windows_quoting(FuzzedDataProvider& provider) {
    // The program is quoted without escapes: it can't hold a quote.
    std::vector<std::string> arguments;
    std::string program = provider.ConsumeRandomLengthString(64);
    std::erase(program, '"');
    arguments.push_back(program);
    for (std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 4); count > 0; --count)
        arguments.push_back(provider.ConsumeRandomLengthString(64));
    std::string command = "\"" + program + "\"";
    for (std::size_t i = 1; i < arguments.size(); ++i) command += " " + quote_windows_argument(arguments[i]);
    require(split_windows_command_line(command) == arguments, "quoted arguments split back into themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeBool()) {
        check_windows_quoting(provider);
        return 0;
    }
    const std::string value_name = provider.ConsumeRandomLengthString(256);
    const std::string earlier = provider.ConsumeRandomLengthString(1024);
    const std::string command = provider.ConsumeRemainingBytesAsString();
    check_file_name(value_name);
    check_entry(value_name, command, earlier);
    return 0;
}
