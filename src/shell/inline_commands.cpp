/*
 * Runs the quick page commands on the main thread: each one looks up a catalogue app under the
 * StoredCatalog lock and acts through App. open_app keeps the lock for the whole lookup and open.
 * uninstall_app copies out the app's uninstall name, releases the lock, then scans the registry,
 * checks the uninstaller file and launches it. open_page checks only the link's prefix.
 */
#include "shell/inline_commands.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "catalog/installed_apps.h"
#include "download/progress_event.h"

namespace velm {
namespace {

constexpr std::string_view unknown_app_text = "Unknown app.";
constexpr std::string_view https_prefix = "https://";

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_existing_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

Status open_app(App& app, const Registry& registry, StoredCatalog& catalog, std::string_view id) {
    return catalog.with_lock([&](const FetchResult& stored) -> Status {
        if (!stored.catalog) return fail(std::string(unknown_app_text));
        return open_installed_app(app, registry, stored.catalog->apps, id);
    });
}

Status open_page(App& app, const std::string& url) {
    if (!url.starts_with(https_prefix)) return fail("Only https links can be opened.");
    return app.open_url_with_default(url);
}

Status uninstall_app(App& app, const Registry& registry, StoredCatalog& catalog, const std::string& id) {
    const std::optional<std::string> uninstall_name =
        catalog.with_lock([&](const FetchResult& stored) -> std::optional<std::string> {
            if (!stored.catalog) return std::nullopt;
            for (const AppEntry& entry : stored.catalog->apps) {
                // The first entry with a matching id supplies the name. Duplicate ids after it are
                // never looked at.
                if (entry.id == id) return entry.release.uninstallName;
            }
            return std::nullopt;
        });
    if (!uninstall_name) return fail(std::string(unknown_app_text));

    const std::optional<InstalledApp> installed = find_installed_app(registry, *uninstall_name);
    // Three conditions must all hold: the app is registered, it names an uninstaller, and that
    // file exists on disk.
    if (!installed || !installed->uninstaller || !is_existing_file(*installed->uninstaller)) {
        return fail("Velm can't find this app's uninstaller. Use Windows Settings > Apps to remove it.");
    }
    if (Status opened = app.open_file_with_default(*installed->uninstaller); !opened) {
        return fail("Couldn't start the uninstaller: " + opened.error());
    }
    // The progress event is only sent once the uninstaller has been launched. Its counters are
    // zero because no download is involved.
    emit_progress(app, id, ProgressStage::Uninstalling, 0, 0, std::nullopt);
    return {};
}

// The outcome of cancel is discarded, so cancelling an id with no running install does nothing and
// reports nothing.
void cancel_install(RunningInstalls& installs, const std::string& id) { (void)installs.cancel(id); }

}  // namespace velm
