#include "background/autostart.h"

#include "common/build_config.h"
#include "common/text.h"

namespace velm {

std::u16string autostart_value_name() { return utf8_to_utf16(config::product_name); }

std::string autostart_command(std::string_view program_path) {
    return "\"" + std::string(program_path) + "\" --background";
}

Status set_autostart(Registry& registry, Autostart change, const std::string& program_path) {
    // Switching off creates the key as well: a missing key then simply holds no entry.
    auto key = registry.create_key(RegistryRoot::CurrentUser, run_key_path, KeyAccess::SetValue);
    if (!key.ok()) return fail("Couldn't open the Windows startup list: " + key.error().text);
    if (change == Autostart::On) {
        // The value is text, read back by the Windows rules, where a quoted
        // program ends at the next quotation mark: a path that can't be said
        // that way would start some other file at login.
        if (!is_valid_utf8(program_path))
            return fail(
                "Couldn't add Velm to Windows startup: its path is not valid UTF-8, which the startup entry "
                "can't carry.");
        if (program_path.find('"') != std::string::npos)
            return fail(
                "Couldn't add Velm to Windows startup: its path holds a double quotation mark, which the "
                "startup entry can't carry.");
        RegistryStatus written =
            key.value()->set_value(autostart_value_name(), sz_value(utf8_to_utf16(autostart_command(program_path))));
        if (!written.ok()) return fail("Couldn't add Velm to Windows startup: " + written.error().text);
        return {};
    }
    RegistryStatus removed = key.value()->delete_value(autostart_value_name());
    if (!removed.ok() && !is_not_found_code(removed.error().code))
        return fail("Couldn't remove Velm from Windows startup: " + removed.error().text);
    return {};
}

}  // namespace velm
