#include "platform/regfile/autostart_entry.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.h"
#include "common/text.h"
#include "platform/regfile/atomic_file.h"

namespace velm::regfile {
namespace {

constexpr std::string_view marker_key = "X-Velm-Run-Value";
// GNOME's (also Cinnamon's) switch: written into every entry, switched on
// unless the earlier entry says otherwise.
constexpr std::string_view gnome_switch_key = "X-GNOME-Autostart-enabled";
// The keys whose values come from the Run value alone; every other key of our
// earlier entry is the user's or their desktop's (Hidden, MATE's switch,
// X-GNOME-Autostart-Delay, ...) and is carried over where the desktops can
// read it (kept_entry_lines).
constexpr std::string_view own_keys[] = {"Type", "Name", "Exec", marker_key};

// Our entries are a few hundred bytes, but the user's desktop may add many
// keys: up to this size an earlier entry is read, so that its switch-off is
// kept; a larger one fails the rewrite rather than come back switched on.
constexpr off_t largest_entry = 1024 * 1024;

// The standard keys that a rewrite carries over, with the form their values
// must have. Every other standard key is dropped, together with what it may
// refer to (Actions names groups that are not kept); extension keys (X-...)
// are kept with any value.
enum class KeptValue { Boolean, LocaleString };
struct KeptStandardKey {
    std::string_view name;
    KeptValue value;
};
constexpr KeptStandardKey kept_standard_keys[] = {
    {"Hidden", KeptValue::Boolean},        {"NoDisplay", KeptValue::Boolean},
    {"Terminal", KeptValue::Boolean},      {"StartupNotify", KeptValue::Boolean},
    {"Comment", KeptValue::LocaleString},  {"GenericName", KeptValue::LocaleString},
    {"Keywords", KeptValue::LocaleString},
};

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
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out.push_back(c);
        }
    }
    return out;
}

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The string escapes undone; nothing when an escape is not one of them.
std::optional<std::string> unescape_desktop_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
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

struct EntryLine {
    std::string_view key;
    std::string_view value;  // as written, blanks after "=" left out
};

// The key lines of the [Desktop Entry] group, in file order, as the
// desktop-entry rules read them: comments and other groups skipped, blanks
// around "=" ignored, a line ending in CR LF taken like one ending in LF.
std::vector<EntryLine> desktop_entry_lines(std::string_view text) {
    std::vector<EntryLine> lines;
    bool in_group = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        if (line[first] == '[') {
            std::string_view header = line.substr(first);
            header = header.substr(0, header.find_last_not_of(" \t") + 1);
            in_group = header == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        std::size_t key_end = key.find_last_not_of(" \t");
        key = key_end == std::string_view::npos ? std::string_view() : key.substr(0, key_end + 1);
        key.remove_prefix(std::min(first, key.size()));
        std::string_view value = line.substr(equals + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        lines.push_back({key, value});
    }
    return lines;
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_key_name_char(char c) { return is_ascii_alnum(c) || c == '-'; }
bool is_locale_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == '@' || c == '-'; }

struct KeyName {
    std::string_view base;
    std::string_view locale;  // empty: no "[LOCALE]"
};

// A key's name split as the desktop-entry rules allow it: A-Za-z0-9- and an
// optional "[LOCALE]"; nothing for any other name (GLib refuses some, the
// validator all).
std::optional<KeyName> key_name_of(std::string_view key) {
    KeyName name{key, {}};
    if (const std::size_t open = key.find('['); open != std::string_view::npos) {
        if (!key.ends_with(']') || open + 2 >= key.size()) return std::nullopt;
        name.base = key.substr(0, open);
        name.locale = key.substr(open + 1, key.size() - open - 2);
        if (!std::all_of(name.locale.begin(), name.locale.end(), is_locale_char)) return std::nullopt;
    }
    if (name.base.empty() || !std::all_of(name.base.begin(), name.base.end(), is_key_name_char)) return std::nullopt;
    return name;
}

const KeptStandardKey* kept_standard_key(std::string_view base) {
    for (const auto& key : kept_standard_keys)
        if (key.name == base) return &key;
    return nullptr;
}

// Whether a key of the earlier entry may stand in the rewrite: one that GLib
// reads and the validator passes. `bases` are the unlocalized keys kept.
bool may_keep(std::string_view key, std::string_view value, const std::vector<std::string_view>& bases) {
    // A value that could break the file's lines is not carried over either.
    if (!is_valid_utf8(value) || std::find_if(value.begin(), value.end(), is_control) != value.end()) return false;
    const auto name = key_name_of(key);
    if (!name) return false;
    if (name->base.starts_with("X-")) return true;
    if (name->base == "Name") return !name->locale.empty();  // the Name itself is ours
    const KeptStandardKey* standard = kept_standard_key(name->base);
    if (standard == nullptr) return false;
    if (standard->value == KeptValue::Boolean) return name->locale.empty() && (value == "true" || value == "false");
    // A translation stands only beside the key it translates.
    return name->locale.empty() || std::find(bases.begin(), bases.end(), name->base) != bases.end();
}

std::optional<std::string> kept_value(const std::vector<std::string>& lines, std::string_view key) {
    for (const auto& line : lines)
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return std::nullopt;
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
        bool plain =
            byte >= 0x20 && byte < 0x7F && byte != '/' && byte != '\\' && byte != '%' && !(i == 0 && byte == '.');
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

std::optional<std::string> unsayable_in_entry(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // Line breaks, tabs and carriage returns have escapes of their own;
        // no other control character may stand in an entry's text.
        for (char c : argument)
            if (is_control(c) && c != '\n' && c != '\t' && c != '\r')
                return "the command holds a control character, which a login entry can't carry.";
        if (!is_valid_utf8(argument)) return "the command is not valid UTF-8, which a login entry can't carry.";
    }
    // The launchers look the program up before they expand "%%", so a program
    // whose path holds a "%" is never found (GLib refuses the whole entry).
    if (!arguments.empty() && arguments.front().find('%') != std::string::npos)
        return "the program's path holds a \"%\", which a login entry can't carry.";
    return std::nullopt;
}

RegistryStatus check_autostart_command(std::string_view command) {
    if (auto reason = unsayable_in_entry(split_windows_command_line(command)))
        return RegistryError{registry_code::invalid_parameter, *reason};
    return {};
}

bool is_entry_of(std::string_view entry_text, std::string_view value_name) {
    for (const auto& line : desktop_entry_lines(entry_text))
        if (line.key == marker_key && unescape_desktop_string(line.value) == std::string(value_name)) return true;
    return false;
}

std::vector<std::string> kept_entry_lines(std::string_view entry_text) {
    // Each key once, where it first stands, with the value it has last.
    std::vector<EntryLine> keys;
    std::unordered_map<std::string_view, std::size_t> index_of_key;
    for (const EntryLine& line : desktop_entry_lines(entry_text)) {
        if (line.key.empty() || std::find(std::begin(own_keys), std::end(own_keys), line.key) != std::end(own_keys))
            continue;
        auto [found, added] = index_of_key.try_emplace(line.key, keys.size());
        if (added) keys.push_back(line);
        else keys[found->second].value = line.value;
    }
    auto trimmed = [](std::string_view value) { return value.substr(0, value.find_last_not_of(" \t") + 1); };
    std::vector<std::string_view> bases;
    for (const EntryLine& line : keys)
        if (line.key.find('[') == std::string_view::npos && may_keep(line.key, trimmed(line.value), {}))
            bases.push_back(line.key);
    std::vector<std::string> kept;
    for (const EntryLine& line : keys) {
        const std::string_view value = trimmed(line.value);
        if (!may_keep(line.key, value, bases)) continue;
        kept.push_back(std::string(line.key) + "=" + std::string(value));
    }
    return kept;
}

std::string autostart_entry_text(std::string_view value_name, std::string_view command, std::string_view kept_from) {
    const std::vector<std::string> kept = kept_entry_lines(kept_from);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_desktop_string(value_name) + "\n";
    text += "Exec=" + desktop_exec_value(split_windows_command_line(command)) + "\n";
    // A new entry is switched on; an earlier entry's switch stays as the user left it.
    text += std::string(gnome_switch_key) + "=" + kept_value(kept, gnome_switch_key).value_or("true") + "\n";
    for (const auto& line : kept)
        if (!line.starts_with(std::string(gnome_switch_key) + "=")) text += line + "\n";
    text += std::string(marker_key) + "=" + escape_desktop_string(value_name) + "\n";
    return text;
}

namespace {

RegistryError entry_too_large(const std::filesystem::path& path) {
    return RegistryError{registry_code::registry_io_failed, "The login entry " + path.string() +
                                                                " is larger than 1 MiB, so Velm leaves it as it is (" +
                                                                os_error_text(EFBIG) + ")."};
}

}  // namespace

RegistryResult<std::optional<std::string>> read_autostart_entry(const std::filesystem::path& path) {
    // Non-blocking, so a pipe or a device in the entry's place can't hold the
    // caller; it is then not read at all.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return file_error(errno);
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) return file_error(errno);
    if (!S_ISREG(status.st_mode)) return std::optional<std::string>();
    if (status.st_size > largest_entry) return entry_too_large(path);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return file_error(errno);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > static_cast<std::size_t>(largest_entry)) return entry_too_large(path);  // grew meanwhile
    }
    return std::optional<std::string>(std::move(text));
}

RegistryStatus write_autostart_entry(const std::filesystem::path& folder, std::string_view value_name,
                                     std::string_view command) {
    if (split_windows_command_line(command).empty()) return remove_autostart_entry(folder, value_name);
    if (auto checked = check_autostart_command(command); !checked.ok()) return checked;
    const auto path = folder / autostart_file_name(value_name);
    auto previous = read_autostart_entry(path);
    if (!previous.ok()) return failure_of(previous);  // unread, the user's switch-off would be lost
    std::string_view kept_from;
    if (previous.value() && is_entry_of(*previous.value(), value_name)) kept_from = *previous.value();
    // Through a link to the file it names, as dotfile managers keep entries.
    return replace_file_atomically(path, autostart_entry_text(value_name, command, kept_from), LinkAtTarget::Followed);
}

RegistryStatus remove_autostart_entry(const std::filesystem::path& folder, std::string_view value_name) {
    const auto path = folder / autostart_file_name(value_name);
    auto text = read_autostart_entry(path);
    if (!text.ok()) return failure_of(text);
    if (!text.value() || !is_entry_of(*text.value(), value_name)) return {};  // absent, or someone else's
    return remove_file(path);
}

}  // namespace velm::regfile
