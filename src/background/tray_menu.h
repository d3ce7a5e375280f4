#pragma once

// The tray icon's menu: a fixed head and tail with one "Open <name>" item for
// each app of the cached catalogue whose program file exists. The menu is
// described by a key and rebuilt only when the key changes.
//
// Threading: refresh_tray_menu runs on worker threads only; its shell calls
// wait for the main thread, so the main thread never waits for the key's lock
// while another thread holds it.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/run_state.h"
#include "platform/app_handle.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace velm {

// The program's only tray icon.
inline constexpr std::string_view tray_icon_id = "velm";

struct TrayMenuEntry {
    std::string id;
    std::string name;
};

// The installed apps of the cached catalogue, in catalogue order.
[[nodiscard]] std::vector<TrayMenuEntry> tray_menu_apps(const Services& services);

// "id=name" per entry, joined by ";"; nothing escaped.
[[nodiscard]] std::string tray_menu_key(const std::vector<TrayMenuEntry>& entries);

// Exclusive access to the run's key of the menu last given to the icon.
class TrayMenuKeyAccess {
public:
    explicit TrayMenuKeyAccess(RunState& run) : lock_(run.tray_menu_key_mutex), key_(&run.tray_menu_key) {}
    std::string& key() { return *key_; }

private:
    std::unique_lock<std::mutex> lock_;
    std::string* key_;
};
[[nodiscard]] inline TrayMenuKeyAccess lock_tray_menu_key(RunState& run) { return TrayMenuKeyAccess(run); }

[[nodiscard]] Result<std::shared_ptr<Menu>> build_tray_menu(App& app, const std::vector<TrayMenuEntry>& entries);

// Rebuilds and replaces the icon's menu when the installed apps changed;
// nothing when there is no icon.
void refresh_tray_menu(const AppHandle& app, const Services& services);

[[nodiscard]] std::shared_ptr<TrayIcon> find_tray_icon(App& app);

// Sets the icon's tooltip; nothing when there is no icon; errors dropped.
void set_tray_tooltip(App& app, const std::string& text);

}  // namespace velm
