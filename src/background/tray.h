#pragma once

// The program's tray icon and what its clicks and menu items do.

#include <string>

#include "common/result.h"
#include "platform/app.h"
#include "platform/services.h"

namespace velm {

// Creates the icon with its menu, unless it exists already. Runs on the main
// thread at start-up or on a job's thread.
[[nodiscard]] Status create_tray(const AppHandle& app, const Services& services);

// The icon's two handlers, on the main thread.
void on_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);
void on_tray_menu_event(const AppHandle& app, const Services& services, const std::string& item_id);

}  // namespace velm
