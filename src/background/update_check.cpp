#include "background/update_check.h"

#include <set>
#include <string>
#include <vector>

#include "background/toast.h"
#include "background/tray_menu.h"
#include "catalog/catalog_fetch.h"
#include "catalog/installed_apps.h"
#include "catalog/prefs.h"
#include "catalog/version.h"
#include "common/build_config.h"

namespace velm {
namespace {

struct UpdateEntry {
    std::string key;
    std::string name;
    std::string version;
};

// The program's own update first, then the installed apps of the catalogue
// that have a newer release, in catalogue order.
std::vector<UpdateEntry> find_updates(const Catalog& catalog, const Registry& registry,
                                      const std::string& running_version) {
    std::vector<UpdateEntry> updates;
    if (catalog.velm && compare_versions(catalog.velm->versionName, running_version) == VersionOrder::Greater) {
        updates.push_back({std::string(config::velm_id) + ":" + catalog.velm->versionName,
                           std::string(config::product_name), catalog.velm->versionName});
    }
    for (const AppEntry& app : catalog.apps) {
        const std::optional<InstalledApp> installed = find_installed_app(registry, app.release.uninstallName);
        if (!installed) continue;
        if (compare_versions(installed->version, app.release.versionName) != VersionOrder::Less) continue;
        updates.push_back({app.id + ":" + app.release.versionName, app.name, app.release.versionName});
    }
    return updates;
}

std::string count_text(std::size_t count) {
    if (count == 1) return "1 quor app update available";
    return std::to_string(count) + " quor app updates available";
}

std::string updates_body(const std::vector<UpdateEntry>& updates) {
    std::string body;
    for (const UpdateEntry& update : updates) {
        if (!body.empty()) body += ", ";
        body += update.name + " " + update.version;
    }
    return body;
}

// Each key once, in the order of the list.
std::vector<std::string> keys_of(const std::vector<UpdateEntry>& updates) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const UpdateEntry& update : updates)
        if (seen.insert(update.key).second) keys.push_back(update.key);
    return keys;
}

bool has_new_key(const std::vector<std::string>& current, const std::set<std::string>& previous) {
    for (const std::string& key : current)
        if (!previous.contains(key)) return true;
    return false;
}

}  // namespace

void check_for_updates(const AppHandle& app, const Services& services, CheckMode mode) {
    const Registry& registry = *services.registry;
    const FetchResult fetched = fetch_catalog(services.http, services.data_dir);
    // The menu is built from the saved list, which the fetch may just have replaced.
    refresh_tray_menu(app, services);

    if (!fetched.catalog || fetched.notice) {
        if (mode == CheckMode::Manual) {
            show_toast(app, services, "Couldn't check for updates",
                       std::string(config::product_name) + " can't reach " + std::string(config::catalogue_host) +
                           ". Check your connection and try again.");
        }
        return;
    }

    const Prefs prefs = load_prefs(services.data_dir);
    if (!prefs.notify) return;

    const std::vector<UpdateEntry> updates = find_updates(*fetched.catalog, registry, app->version());
    const std::vector<std::string> current = keys_of(updates);
    const std::set<std::string> previous(prefs.announced.begin(), prefs.announced.end());

    // Only `announced` is replaced, under the lock of every read-change-write
    // of prefs.json, so a change of `notify` made meanwhile is kept. A failed
    // save is dropped: the next check compares against what is on disk.
    (void)update_prefs(services.data_dir, [&current](Prefs& saved) { saved.announced = current; });

    if (updates.empty()) {
        set_tray_tooltip(*app, std::string(config::product_name));
        if (mode == CheckMode::Manual)
            show_toast(app, services, "quor apps are up to date", "Nothing to update right now.");
        return;
    }

    const std::string count = count_text(updates.size());
    set_tray_tooltip(*app, std::string(config::product_name) + ": " + count);
    const bool announce = mode == CheckMode::Manual || previous.empty() || has_new_key(current, previous);
    if (announce) show_toast(app, services, count, updates_body(updates));
}

}  // namespace velm
