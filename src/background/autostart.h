#pragma once

// The startup entry: a value in the current user's Run key that starts the
// program with "--background" at login (mirrored to an XDG autostart entry by
// the registry stand-in). Called on the main thread or a job's thread; no lock.

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/registry.h"

namespace velm {

enum class Autostart { On, Off };

inline constexpr std::u16string_view run_key_path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The value's name: the product's.
[[nodiscard]] std::u16string autostart_value_name();

// The value's data: the program path in double quotation marks, a blank and "--background".
[[nodiscard]] std::string autostart_command(std::string_view program_path);

// Writes (On) or removes (Off) the value; a value that is not there counts as removed.
// A path that is not UTF-8 or holds a quotation mark is refused with a text,
// and the value stays as it was.
[[nodiscard]] Status set_autostart(Registry& registry, Autostart change, const std::string& program_path);

}  // namespace velm
