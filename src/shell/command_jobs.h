#pragma once

// The four long commands besides set_notify. Each *_command is the whole task
// of one call: it reads the page argument, prepares the job's inputs, runs the
// job and returns the answer for the page. They block (network, registry,
// downloads): dispatch_command runs each on a detached thread of its own.
//
// Locks: the catalogue jobs never hold the catalogue lock while the tray menu
// is refreshed (that waits for the main thread, which takes the lock); the
// install tasks hold it only to copy one release.

#include <chrono>
#include <string>
#include <string_view>

#include "catalog/catalog_view.h"
#include "common/result.h"
#include "download/install_job.h"
#include "platform/app_handle.h"
#include "platform/page_call.h"
#include "platform/services.h"
#include "shell/velm_state.h"

namespace velm {

// How long the self-update waits after starting its installer before the
// program asks to end, so the installer is under way first.
inline constexpr auto velm_update_exit_delay = std::chrono::milliseconds(1200);

// Fetches the catalogue (live, cached or none), builds its view, stores the
// fresh result in place of the old one and refreshes the tray menu.
[[nodiscard]] CatalogView load_catalog_job(const AppHandle& app, const Services& services, StoredCatalog& catalog);

// The view of the stored result with a fresh look at the installed apps,
// built under the catalogue lock; then refreshes the tray menu.
[[nodiscard]] CatalogView refresh_installed_job(const AppHandle& app, const Services& services, StoredCatalog& catalog);

// A copy of the release of the first stored catalogue app with this id, or
// "Unknown app.". Holds the lock only while copying.
[[nodiscard]] Result<ReleaseInfo> stored_app_release(StoredCatalog& catalog, std::string_view id);

// A copy of the program's own published release when it is newer than
// `running_version`, or "No newer version of Velm is published.".
[[nodiscard]] Result<ReleaseInfo> newer_velm_release(StoredCatalog& catalog, std::string_view running_version);

// Installs the program's own update; once its installer is started, waits
// velm_update_exit_delay and asks the shell to exit with code 0. A cancelled
// download returns success without exiting.
[[nodiscard]] Status install_velm_job(const AppHandle& app, const Services& services, RunningInstalls& installs,
                                      const ReleaseInfo& release);

// The tasks, answer included.
[[nodiscard]] PageAnswer load_catalog_command(const AppHandle& app, const Services& services, const VelmState& state);
[[nodiscard]] PageAnswer refresh_installed_command(const AppHandle& app, const Services& services,
                                                   const VelmState& state);
[[nodiscard]] PageAnswer install_app_command(const AppHandle& app, const Services& services, const VelmState& state,
                                             const PageCall& call);
[[nodiscard]] PageAnswer install_velm_command(const AppHandle& app, const Services& services, const VelmState& state);

}  // namespace velm
