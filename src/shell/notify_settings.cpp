/*
 * Reads the notify flag from the stored prefs and renders it as the page's one-field JSON settings
 * object.
 */
#include "shell/notify_settings.h"

#include "catalog/prefs.h"

namespace velm {

NotifySettings get_settings(const std::filesystem::path& data_dir) {
    return NotifySettings{load_prefs(data_dir).notify};
}

nlohmann::json notify_settings_json(const NotifySettings& settings) {
    return nlohmann::json{{"notify", settings.notify}};
}

}  // namespace velm
