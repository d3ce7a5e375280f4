#include "background/tray_menu.h"

namespace velm {
namespace {

std::mutex& key_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string& stored_key() {
    static auto* key = new std::string;
    return *key;
}

}  // namespace

TrayMenuKeyAccess::TrayMenuKeyAccess() : lock_(key_mutex()), key_(&stored_key()) {}

TrayMenuKeyAccess lock_tray_menu_key() { return TrayMenuKeyAccess(); }

std::vector<TrayMenuEntry> tray_menu_apps(const Registry&) { return {}; }

std::string tray_menu_key(const std::vector<TrayMenuEntry>&) { return {}; }

Result<std::shared_ptr<Menu>> build_tray_menu(App& app, const std::vector<TrayMenuEntry>&) {
    return app.create_menu();
}

void refresh_tray_menu(const AppHandle&, const Registry&) {}

std::shared_ptr<TrayIcon> find_tray_icon(App& app) { return app.find_tray_icon(std::string(tray_icon_id)); }

void set_tray_tooltip(App& app, const std::string& text) {
    if (auto icon = find_tray_icon(app)) (void)icon->set_tooltip(text);
}

}  // namespace velm
