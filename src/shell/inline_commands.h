#pragma once

// The four quick commands besides get_settings: each runs to its end on the
// main thread while the event loop waits, so none of them does more than one
// Uninstall scan and one shell open. The catalogue lock taken here is never
// held by a thread that waits for the main thread, so taking it cannot deadlock.

#include <string>
#include <string_view>

#include "common/result.h"
#include "download/running_installs.h"
#include "platform/app_handle.h"
#include "platform/registry.h"
#include "shell/velm_state.h"

namespace velm {

// Opens the installed program of the catalogue app `id`, holding the
// catalogue lock for the whole lookup and open. "Unknown app." before any
// catalogue is stored, else the texts of open_installed_app.
[[nodiscard]] Status open_app(App& app, const Registry& registry, StoredCatalog& catalog, std::string_view id);

// Hands `url` unchanged to the desktop's default handler when it begins with
// "https://" (exactly these bytes), else "Only https links can be opened.".
[[nodiscard]] Status open_page(App& app, const std::string& url);

// Starts the uninstaller of the catalogue app `id` (the lock is held only to
// copy the app's uninstall name) and, once started, sends the "uninstalling"
// progress event before answering. Nothing waits for the uninstaller.
[[nodiscard]] Status uninstall_app(App& app, const Registry& registry, StoredCatalog& catalog, const std::string& id);

// Sets the cancel flag of `id`'s running install; nothing when none runs.
void cancel_install(RunningInstalls& installs, const std::string& id);

}  // namespace velm
