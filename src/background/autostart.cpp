#include "background/autostart.h"

#include "common/text.h"

namespace velm {

std::string autostart_command(std::string_view program_path) {
    return "\"" + std::string(program_path) + "\" --background";
}

Status set_autostart(Registry& registry, Autostart change, const std::string& program_path) {
    // Switching off creates the key as well: a missing key then simply holds no entry.
    auto key = registry.create_key(RegistryRoot::CurrentUser, run_key_path, KeyAccess::SetValue);
    if (!key.ok()) return fail("Couldn't open the Windows startup list: " + key.error().text);
    if (change == Autostart::On) {
        // Bytes of the path that are not UTF-8 become U+FFFD in the stored text.
        RegistryStatus written =
            key.value()->set_value(autostart_value_name, sz_value(utf8_to_utf16(autostart_command(program_path))));
        if (!written.ok()) return fail("Couldn't add Velm to Windows startup: " + written.error().text);
        return {};
    }
    RegistryStatus removed = key.value()->delete_value(autostart_value_name);
    if (!removed.ok() && !is_not_found_code(removed.error().code))
        return fail("Couldn't remove Velm from Windows startup: " + removed.error().text);
    return {};
}

}  // namespace velm
