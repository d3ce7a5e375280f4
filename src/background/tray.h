#pragma once

// The program's tray icon and what its clicks and menu items do: a left click
// and "open" bring up the main window, "quit" ends the program, "check" and
// the app items run on threads of their own.

#include <string>

#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/services.h"

namespace velm {

// Creates the icon with its menu, unless it exists already. Runs on the main
// thread only in setup_app, before any other thread exists, otherwise on a
// job's thread: it holds a creation lock across its shell calls, which wait
// for the main thread, so two calls at once leave one icon, and the menu
// key's lock across the icon's creation, so the key stored last is that of
// the menu set last.
// With WhenNoTray::WaitForOne a desktop without any tray still fails the
// call, yet the shell keeps the icon, which appears once a tray starts.
[[nodiscard]] Status create_tray(const AppHandle& app, const Services& services,
                                 WhenNoTray when_no_tray = WhenNoTray::Fail);

// The icon's two handlers, on the main thread. Neither reads files, the
// registry or the network there: that work goes to a new thread.
void on_tray_icon_event(const AppHandle& app, const Services& services, const TrayIconEvent& event);
void on_tray_menu_event(const AppHandle& app, const Services& services, const std::string& item_id);

// Bodies of the threads that an app item and "check" start; exposed so tests
// can run them on their own thread.
void open_app_from_tray(const AppHandle& app, const Services& services, const std::string& app_id);
void run_tray_check(const AppHandle& app, const Services& services);

}  // namespace velm
