/*
 * Runs the page's long commands, each on its own job thread: every *_command reads its argument,
 * copies what it needs out of the shared StoredCatalog and RunningInstalls, runs a job and turns
 * the job's result into a PageAnswer. Catalogue reads go through with_lock and copy out only a
 * view or a single ReleaseInfo, so no download and no tray refresh runs while the lock is held.
 * The catalogue jobs refresh the tray menu only after the lock is released. The self-update path
 * installs a newer release and then asks the shell to exit.
 */
#include "shell/command_jobs.h"

#include <optional>

#include "background/tray_menu.h"
#include "catalog/catalog_fetch.h"
#include "catalog/catalog_view_json.h"
#include "catalog/version.h"
#include "common/build_config.h"

namespace velm {
namespace {

// Serialises the view to JSON as the page's success value.
PageAnswer view_answer(const CatalogView& view) { return PageAnswer::value(catalog_view_json(view)); }

PageAnswer install_answer(const Result<InstallOutcome>& outcome) {
    // Started and cancelled are both a success that carries nothing.
    return outcome ? PageAnswer::null() : PageAnswer::error(outcome.error());
}

}  // namespace

CatalogView load_catalog_job(const AppHandle& app, const Services& services, StoredCatalog& catalog) {
    FetchResult fresh = fetch_catalog(services.http, services.data_dir);
    // The view must be built from `fresh` before the next line moves it into the store, because
    // after replace `fresh` is moved-from.
    CatalogView view = build_catalog_view(*app, *services.registry, fresh);
    catalog.replace(std::move(fresh));
    // The refresh runs after replace and outside the lock, so the menu sees the new catalogue, and
    // the main thread can take the lock meanwhile.
    refresh_tray_menu(app, services);
    return view;
}

CatalogView refresh_installed_job(const AppHandle& app, const Services& services, StoredCatalog& catalog) {
    // No fetch happens here: the view combines the last stored result with a fresh read of the
    // registry, and the lock is released as soon as the view is built.
    CatalogView view = catalog.with_lock(
        [&](const FetchResult& stored) { return build_catalog_view(*app, *services.registry, stored); });
    refresh_tray_menu(app, services);
    return view;
}

Result<ReleaseInfo> stored_app_release(StoredCatalog& catalog, std::string_view id) {
    std::optional<ReleaseInfo> release =
        catalog.with_lock([&](const FetchResult& stored) -> std::optional<ReleaseInfo> {
            // No catalogue stored yet, which includes any time before the first load, reads the
            // same as an unknown id.
            if (!stored.catalog) return std::nullopt;
            for (const AppEntry& entry : stored.catalog->apps) {
                // The first entry with this id wins. The release is returned by copy so that it
                // outlives the lock.
                if (entry.id == id) return entry.release;
            }
            return std::nullopt;
        });
    if (!release) return fail("Unknown app.");
    return std::move(*release);
}

Result<ReleaseInfo> newer_velm_release(StoredCatalog& catalog, std::string_view running_version) {
    std::optional<ReleaseInfo> release =
        catalog.with_lock([&](const FetchResult& stored) -> std::optional<ReleaseInfo> {
            if (!stored.catalog || !stored.catalog->velm) return std::nullopt;
            // Only a strictly newer published version passes; for example, a published "2.0.0"
            // against a running "2.0.0" gives no release and ends in the error below.
            if (compare_versions(stored.catalog->velm->versionName, running_version) != VersionOrder::Greater) {
                return std::nullopt;
            }
            return stored.catalog->velm;
        });
    if (!release) return fail("No newer version of Velm is published.");
    return std::move(*release);
}

Status install_velm_job(const AppHandle& app, const Services& services, RunningInstalls& installs,
                        const ReleaseInfo& release) {
    Result<InstallOutcome> outcome =
        run_install(*app, installs, std::string(config::velm_id), release, services.http, services.data_dir);
    if (!outcome) return failure_of(outcome);
    // Only Started leads to exit. A Cancelled outcome falls through to success and the program
    // keeps running. The sleep blocks this job's thread, not the main thread.
    if (*outcome == InstallOutcome::Started) {
        services.sleep_for(velm_update_exit_delay);
        app->request_exit(0);
    }
    return {};
}

PageAnswer load_catalog_command(const AppHandle& app, const Services& services, const VelmState& state) {
    return view_answer(load_catalog_job(app, services, *state.catalog));
}

PageAnswer refresh_installed_command(const AppHandle& app, const Services& services, const VelmState& state) {
    return view_answer(refresh_installed_job(app, services, *state.catalog));
}

PageAnswer install_app_command(const AppHandle& app, const Services& services, const VelmState& state,
                               const PageCall& call) {
    Result<std::string> id = string_argument(call, "id");
    if (!id) return PageAnswer::error(id.error());
    // The release is copied out before installing, so the catalogue lock is not held during the
    // download.
    Result<ReleaseInfo> release = stored_app_release(*state.catalog, *id);
    if (!release) return PageAnswer::error(release.error());
    return install_answer(run_install(*app, *state.installs, *id, *release, services.http, services.data_dir));
}

PageAnswer install_velm_command(const AppHandle& app, const Services& services, const VelmState& state) {
    // The running version comes from the app handle, so the comparison uses the version of the
    // program that is actually running.
    Result<ReleaseInfo> release = newer_velm_release(*state.catalog, app->version());
    if (!release) return PageAnswer::error(release.error());
    return PageAnswer::from(install_velm_job(app, services, *state.installs, *release));
}

}  // namespace velm
