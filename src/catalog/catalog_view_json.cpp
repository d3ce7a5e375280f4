/*
 * Maps the catalogue view onto an ordered JSON tree, with one builder per record, nested as view,
 * row, app and release. ordered_json keeps members in the order they are written here, so the page
 * always sees the same key order.
 */
#include "catalog/catalog_view_json.h"

namespace velm {
namespace {

using nlohmann::ordered_json;

// Absent text becomes JSON null rather than a missing key, so every key is present.
ordered_json optional_text(const std::optional<std::string>& text) { return text ? ordered_json(*text) : nullptr; }

ordered_json release_json(const ReleaseInfo& release) {
    return {
        {"versionName", release.versionName},
        {"url", release.url},
        {"sha256", release.sha256},
        {"size", release.size},
        {"date", release.date},
        {"notes", optional_text(release.notes)},
        {"uninstallName", release.uninstallName},
    };
}

ordered_json app_json(const AppEntry& app) {
    return {
        {"id", app.id},           {"name", app.name}, {"channel", app.channel},
        {"summary", app.summary}, {"page", app.page}, {"release", release_json(app.release)},
    };
}

// An app that isn't installed gets "installed": null. An installed one gets an object whose
// version may be the empty string.
ordered_json row_json(const AppRow& row) {
    return {
        {"app", app_json(row.app)},
        {"installed", row.installed ? ordered_json{{"version", row.installed->version}} : ordered_json(nullptr)},
        {"state", app_state_text(row.state)},
        {"canOpen", row.canOpen},
        {"canUninstall", row.canUninstall},
    };
}

}  // namespace

ordered_json catalog_view_json(const CatalogView& view) {
    ordered_json rows = ordered_json::array();
    for (const AppRow& row : view.rows) rows.push_back(row_json(row));
    // Stays null unless the view offers a program update.
    ordered_json velm_update = nullptr;
    if (view.velmUpdate) {
        velm_update = {{"release", release_json(view.velmUpdate->release)}, {"current", view.velmUpdate->current}};
    }
    return {
        {"rows", std::move(rows)},
        {"velmUpdate", std::move(velm_update)},
        {"velmVersion", view.velmVersion},
        {"notice", optional_text(view.notice)},
        {"noticeDetail", optional_text(view.noticeDetail)},
    };
}

}  // namespace velm
