#pragma once

// XDG autostart entries that mirror the current user's Run values, so a
// program named there really starts at login. The stored command is a Windows
// command line ("C:\path\program.exe" --flag); it is split into arguments by
// the Windows rules and each argument is quoted for the desktop entry's Exec
// key, so the launcher runs exactly that program with exactly those
// arguments and no shell ever reads the command.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velm::regfile {

// The arguments of a Windows command line (the program, then its arguments).
std::vector<std::string> split_windows_command_line(std::string_view command);

// The Exec value for these arguments, escaped for the desktop entry file.
std::string desktop_exec_value(const std::vector<std::string>& arguments);

// The file name of the entry for a Run value: the name with "/", "\", "%",
// control characters, non-ASCII bytes and a leading "." written as %XX, then
// ".desktop", so no name can reach outside the autostart folder.
std::string autostart_file_name(std::string_view value_name);

// The whole entry file. It carries the value's name in a key of its own, by
// which the entry is known as ours when the value is removed.
std::string autostart_entry_text(std::string_view value_name, std::string_view command);

// Writes the entry for a value, or removes it when the command is blank.
RegistryStatus write_autostart_entry(const std::filesystem::path& folder, std::string_view value_name,
                                     std::string_view command);
// Removes the value's entry when it is one of ours; a missing entry is no failure.
RegistryStatus remove_autostart_entry(const std::filesystem::path& folder, std::string_view value_name);

}  // namespace velm::regfile
