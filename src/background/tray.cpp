#include "background/tray.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "background/toast.h"
#include "background/tray_menu.h"
#include "background/update_check.h"
#include "background/update_timer.h"
#include "catalog/catalog_fetch.h"
#include "catalog/installed_apps.h"
#include "common/build_config.h"

namespace velm {
namespace {

constexpr std::string_view launch_prefix = "launch:";
constexpr const char* launch_failed_title = "Couldn't open the app";

// Starts a thread of the run's own; when none can be started the click is
// dropped, as if it had not been made (the user can choose the item again).
void start_detached(const Services& services, std::function<void()> body) {
    (void)services.run->threads.start(std::move(body));
}

// The icon lives inside the shell, which the handle owns; the handlers hold
// the handle weakly so the icon does not keep its own shell alive.
TrayIconSpec velm_icon_spec(const AppHandle& app, const Services& services, std::shared_ptr<Menu> menu, RgbaImage image,
                            WhenNoTray when_no_tray) {
    const std::weak_ptr<App> weak_app = app;
    TrayIconSpec spec;
    spec.id = std::string(tray_icon_id);
    spec.image = std::move(image);
    spec.tooltip = std::string(config::product_name);
    spec.menu = std::move(menu);
    spec.menu_on_left_click = false;
    spec.when_no_tray = when_no_tray;
    spec.on_menu_event = [weak_app, services](const std::string& item_id) {
        if (auto owner = weak_app.lock()) on_tray_menu_event(owner, services, item_id);
    };
    spec.on_icon_event = [weak_app, services](TrayIcon&, const TrayIconEvent& event) {
        if (auto owner = weak_app.lock()) on_tray_icon_event(owner, services, event);
    };
    return spec;
}

}  // namespace

Status create_tray(const AppHandle& app, const Services& services, WhenNoTray when_no_tray) {
    std::lock_guard creating(services.run->tray_creation);
    if (find_tray_icon(*app)) return {};

    const auto entries = tray_menu_apps(services);
    auto menu = build_tray_menu(*app, entries);
    if (!menu) return failure_of(menu);

    auto image = app->default_window_icon();
    if (!image) return fail("Velm has no icon to show in the tray.");

    // Taken before the icon is made and held until its key is stored: the
    // shell serves other calls while the icon waits for a tray, and a menu
    // refresh that finds the new icon meanwhile waits here, then compares
    // against this menu's key. On the main thread (at start-up) no other
    // thread exists yet to hold the lock, and refreshes only run elsewhere.
    auto key = lock_tray_menu_key(*services.run);
    auto icon =
        app->create_tray_icon(velm_icon_spec(app, services, std::move(menu).value(), std::move(*image), when_no_tray));
    if (!icon) return failure_of(icon);
    key.key() = tray_menu_key(entries);
    return {};
}

void on_tray_icon_event(const AppHandle& app, const Services& services, const TrayIconEvent& event) {
    const bool left_release =
        event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up;
    if (left_release && services.show_main_window) services.show_main_window(app);
}

void on_tray_menu_event(const AppHandle& app, const Services& services, const std::string& item_id) {
    if (item_id == "open") {
        if (services.show_main_window) services.show_main_window(app);
    } else if (item_id == "quit") {
        stop_update_timers(*services.run);
        app->request_exit(0);
    } else if (item_id == "check") {
        start_detached(services, [app, services] { run_tray_check(app, services); });
    } else if (item_id.size() > launch_prefix.size() && item_id.starts_with(launch_prefix)) {
        start_detached(services, [app, services, app_id = item_id.substr(launch_prefix.size())] {
            open_app_from_tray(app, services, app_id);
        });
    }
}

void open_app_from_tray(const AppHandle& app, const Services& services, const std::string& app_id) {
    // From disk, whatever list the page holds, like the menu itself.
    const auto catalog = load_cached_catalog(services.data_dir);
    if (!catalog) {
        show_toast(app, services, launch_failed_title, "Velm has no app list yet. Open Velm once while online.");
        return;
    }
    if (Status opened = open_installed_app(*app, *services.registry, catalog->apps, app_id); !opened)
        show_toast(app, services, launch_failed_title, opened.error());
}

void run_tray_check(const AppHandle& app, const Services& services) {
    check_for_updates(app, services, CheckMode::Manual);
}

}  // namespace velm
