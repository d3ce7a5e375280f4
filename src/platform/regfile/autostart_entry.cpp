#include "platform/regfile/autostart_entry.h"

#include "platform/regfile/atomic_file.h"

namespace velm::regfile {
namespace {

constexpr std::string_view marker_key = "X-Velm-Run-Value=";

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// Escapes for a string value of a desktop entry: backslash, line breaks,
// tabs, and a leading blank.
std::string escape_desktop_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view command) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < command.size() && is_blank_char(command[i])) ++i;
    if (i == command.size()) return arguments;

    // The program: up to the closing quote, or to the first blank; no escapes.
    std::string program;
    if (command[i] == '"') {
        ++i;
        while (i < command.size() && command[i] != '"') program.push_back(command[i++]);
        if (i < command.size()) ++i;
    } else {
        while (i < command.size() && !is_blank_char(command[i])) program.push_back(command[i++]);
    }
    arguments.push_back(std::move(program));

    // The arguments: blanks separate outside quotes; 2n backslashes before a
    // quote are n backslashes and the quote toggles quoting, 2n+1 are n and a
    // literal quote; "" inside quotes is a literal quote.
    for (;;) {
        while (i < command.size() && is_blank_char(command[i])) ++i;
        if (i >= command.size()) break;
        std::string argument;
        bool quoted = false;
        while (i < command.size() && (quoted || !is_blank_char(command[i]))) {
            if (command[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < command.size() && command[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < command.size() && command[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (command[i] == '"') {
                if (quoted && i + 1 < command.size() && command[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.push_back(command[i++]);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string desktop_exec_value(const std::vector<std::string>& arguments) {
    // First the quoting of the Exec key: every argument in quotes, with the
    // quote, backtick, dollar and backslash escaped inside, and "%" doubled so
    // nothing reads as a field code. Then the general escaping of string
    // values on top.
    std::string exec;
    for (const auto& argument : arguments) {
        if (!exec.empty()) exec.push_back(' ');
        exec.push_back('"');
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') exec.push_back('\\');
            if (c == '%') exec.push_back('%');
            exec.push_back(c);
        }
        exec.push_back('"');
    }
    return escape_desktop_string(exec);
}

std::string autostart_file_name(std::string_view value_name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < value_name.size(); ++i) {
        auto byte = static_cast<unsigned char>(value_name[i]);
        bool plain = byte >= 0x20 && byte < 0x7F && byte != '/' && byte != '\\' && byte != '%' &&
                     !(i == 0 && byte == '.');
        if (plain) {
            name.push_back(static_cast<char>(byte));
        } else {
            name.push_back('%');
            name.push_back(digits[byte >> 4]);
            name.push_back(digits[byte & 0xF]);
        }
    }
    return name + ".desktop";
}

std::string autostart_entry_text(std::string_view value_name, std::string_view command) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_desktop_string(value_name) + "\n";
    text += "Exec=" + desktop_exec_value(split_windows_command_line(command)) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += std::string(marker_key) + escape_desktop_string(value_name) + "\n";
    return text;
}

RegistryStatus write_autostart_entry(const std::filesystem::path& folder, std::string_view value_name,
                                     std::string_view command) {
    if (split_windows_command_line(command).empty()) return remove_autostart_entry(folder, value_name);
    return replace_file_atomically(folder / autostart_file_name(value_name),
                                   autostart_entry_text(value_name, command));
}

RegistryStatus remove_autostart_entry(const std::filesystem::path& folder, std::string_view value_name) {
    auto path = folder / autostart_file_name(value_name);
    auto text = read_whole_file(path);
    if (!text.ok()) return text.error();
    std::string marker = "\n" + std::string(marker_key) + escape_desktop_string(value_name) + "\n";
    if (text.value().find(marker) == std::string::npos) return {};  // absent, or a file of someone else's
    return remove_file(path);
}

}  // namespace velm::regfile
