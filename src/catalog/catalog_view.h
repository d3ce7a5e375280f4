#pragma once

// The catalogue view: what the page shows, built from a catalogue fetch with a
// fresh look at the installed apps, and its compact JSON text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/app_list.h"
#include "catalog/fetch_result.h"
#include "platform/app_handle.h"
#include "platform/registry.h"

namespace velm {

struct InstalledVersion {
    std::string version;  // as stored in the registry, possibly empty

    bool operator==(const InstalledVersion&) const = default;
};

enum class AppState { NotInstalled, UpToDate, UpdateAvailable };

// "notInstalled", "upToDate" or "updateAvailable".
std::string_view app_state_text(AppState state);

struct AppRow {
    AppEntry app;
    std::optional<InstalledVersion> installed;
    AppState state = AppState::NotInstalled;
    bool canOpen = false;
    bool canUninstall = false;

    bool operator==(const AppRow&) const = default;
};

struct VelmUpdate {
    ReleaseInfo release;
    std::string current;

    bool operator==(const VelmUpdate&) const = default;
};

struct CatalogView {
    std::vector<AppRow> rows;
    std::optional<VelmUpdate> velmUpdate;
    std::string velmVersion;
    std::optional<std::string> notice;
    std::optional<std::string> noticeDetail;

    bool operator==(const CatalogView&) const = default;
};

// One row per catalogue app, each with its own registry lookup; never fails.
// Takes no lock: the caller holds whatever guards `result`.
CatalogView build_catalog_view(const App& app, const Registry& registry, const FetchResult& result);

}  // namespace velm
