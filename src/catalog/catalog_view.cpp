/*
 * Builds the page's view from one catalogue fetch. Each catalogue app gets a row from its own
 * registry lookup, the running program's version is checked against the catalogue's entry for it,
 * and the fetch's notice passes through unchanged.
 */
#include "catalog/catalog_view.h"

#include "catalog/installed_apps.h"
#include "catalog/version.h"

namespace velm {

// The return after the switch covers a value outside the three named states, which a cast can
// produce.
std::string_view app_state_text(AppState state) {
    switch (state) {
        case AppState::NotInstalled: return "notInstalled";
        case AppState::UpToDate: return "upToDate";
        case AppState::UpdateAvailable: return "updateAvailable";
    }
    return "notInstalled";
}

namespace {

// An app with no Uninstall entry keeps the row defaults: not installed, not openable, not
// removable. Only an installed version that compares Less than the catalogue's counts as an
// update; any other order counts as up to date.
AppRow build_row(const Registry& registry, const AppEntry& entry) {
    AppRow row;
    row.app = entry;
    auto installed = find_installed_app(registry, entry.release.uninstallName);
    if (!installed) return row;
    bool older = compare_versions(installed->version, entry.release.versionName) == VersionOrder::Less;
    row.state = older ? AppState::UpdateAvailable : AppState::UpToDate;
    row.canOpen = installed->program.has_value();
    row.canUninstall = installed->uninstaller.has_value();
    row.installed = InstalledVersion{std::move(installed->version)};
    return row;
}

}  // namespace

CatalogView build_catalog_view(const App& app, const Registry& registry, const FetchResult& result) {
    CatalogView view;
    view.velmVersion = app.version();
    if (result.catalog) {
        view.rows.reserve(result.catalog->apps.size());
        for (const auto& entry : result.catalog->apps) view.rows.push_back(build_row(registry, entry));
        const auto& velm = result.catalog->velm;
        // A program update is offered only when the catalogue's version is strictly Greater than
        // the running one. A missing velm entry or an equal version offers none.
        if (velm && compare_versions(velm->versionName, view.velmVersion) == VersionOrder::Greater)
            view.velmUpdate = VelmUpdate{*velm, view.velmVersion};
    }
    if (result.notice) {
        view.notice = result.notice;
        // The two go together: a notice without its detail still names one.
        view.noticeDetail = result.detail.value_or("");
    }
    return view;
}

}  // namespace velm
