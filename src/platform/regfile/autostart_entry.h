#pragma once

// XDG autostart entries that mirror the current user's Run values, so a
// program named there really starts at login. The stored command is a Windows
// command line ("C:\path\program.exe" --flag); it is split into arguments by
// the Windows rules and each argument is quoted for the desktop entry's Exec
// key, so the launcher runs exactly that program with exactly those
// arguments and no shell ever reads the command. A command that no entry can
// say exactly is refused, and no entry is written for it.
//
// The desktops' startup settings switch an entry off by writing a key into
// the same file (Hidden, X-GNOME-Autostart-enabled, X-MATE-Autostart-enabled),
// and may add others (X-GNOME-Autostart-Delay); a rewrite of our entry keeps
// the keys it does not write itself, so the user's choices survive, as far as
// GLib's reader and the freedesktop validator take them: anything they would
// refuse would make the desktop ignore the whole entry. An entry that is a
// link is written through to the file it names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velm::regfile {

// The arguments of a Windows command line (the program, then its arguments).
std::vector<std::string> split_windows_command_line(std::string_view command);

// The Exec value for these arguments, escaped for the desktop entry file.
std::string desktop_exec_value(const std::vector<std::string>& arguments);

// Why no entry can start exactly these arguments, or nothing when one can.
std::optional<std::string> unsayable_in_entry(const std::vector<std::string>& arguments);

// Fails, with the reason, when a Run value with this command could not be
// mirrored exactly; a blank command (no entry at all) passes.
RegistryStatus check_autostart_command(std::string_view command);

// The file name of the entry for a Run value: the name with "/", "\", "%",
// control characters, non-ASCII bytes and a leading "." written as %XX, then
// ".desktop", so no name can reach outside the autostart folder.
std::string autostart_file_name(std::string_view value_name);

// Whether an entry's text is the one of ours for this value: it carries the
// value's name in a key of its own.
bool is_entry_of(std::string_view entry_text, std::string_view value_name);

// The keys of an entry's text that a rewrite carries over: the keys of its
// [Desktop Entry] group but those whose values come from the Run value (Type,
// Name, Exec and our marker), each as "key=value", in the order the keys first
// stand, the last of each key winning. Kept are only valid key names (A-Za-z0-9-
// and an optional [LOCALE]) with valid UTF-8 values: extension keys (X-...),
// translations of Name, and a few standard keys (Hidden and other booleans
// as "true" or "false"; Comment, GenericName and Keywords, with translations
// of those kept). Other groups are never kept, nor keys that refer to them
// (Actions).
std::vector<std::string> kept_entry_lines(std::string_view entry_text);

// The whole entry file for a command that check_autostart_command passes. The
// kept keys of `kept_from` (our earlier entry's text) are carried over.
std::string autostart_entry_text(std::string_view value_name, std::string_view command,
                                 std::string_view kept_from = {});

// An existing entry's text, read so that reading never blocks and never reads
// much: nothing when there is no file, or when it is no regular file (then it
// was never one of ours); a failure, saying so, for a file over 1 MiB, whose
// switch-off could not be kept.
RegistryResult<std::optional<std::string>> read_autostart_entry(const std::filesystem::path& path);

// Writes the entry for a value, or removes it when the command is blank.
RegistryStatus write_autostart_entry(const std::filesystem::path& folder, std::string_view value_name,
                                     std::string_view command);
// Removes the value's entry when it is one of ours; a missing entry is no failure.
RegistryStatus remove_autostart_entry(const std::filesystem::path& folder, std::string_view value_name);

}  // namespace velm::regfile
