/*
 * Applies the notify toggle. It first resolves the running executable's path, then switch_on or
 * switch_off changes the startup entry, the tray icon, the prefs and the update timer in a fixed
 * order, stopping at the first failure. set_notify_command parses its argument before waiting in
 * line, so a malformed call is answered without waiting for earlier toggles.
 */
#include "shell/notify_switch.h"

#include <string>

#include "background/autostart.h"
#include "background/tray.h"
#include "background/tray_menu.h"
#include "background/update_timer.h"
#include "catalog/prefs.h"
#include "platform/current_executable.h"

namespace velm {
namespace {

// Seconds before the first update check once notifications are switched on from the page.
constexpr std::uint64_t first_check_delay_seconds = 2;

Status switch_on(const AppHandle& app, const Services& services, const std::string& executable) {
    if (Status entry = set_autostart(*services.registry, Autostart::On, executable); !entry) return entry;
    if (Status tray = create_tray(app, services); !tray) {
        (void)set_autostart(*services.registry, Autostart::Off, executable);
        return tray;
    }
    // The prefs are written only after both the entry and the tray succeeded.
    Status saved = update_prefs(services.data_dir, [](Prefs& prefs) {
        prefs.notify = true;
        prefs.announced.clear();
    });
    if (!saved) return saved;
    start_update_timer(app, services, first_check_delay_seconds);
    return {};
}

Status switch_off(const AppHandle& app, const Services& services, const std::string& executable) {
    // Switching off saves the prefs first: if saving fails, the timer, the icon and the startup
    // entry are left as they were.
    Status saved = update_prefs(services.data_dir, [](Prefs& prefs) {
        prefs.notify = false;
        prefs.announced.clear();
    });
    if (!saved) return saved;
    stop_update_timers(*services.run);
    app->remove_tray_icon(std::string(tray_icon_id));
    return set_autostart(*services.registry, Autostart::Off, executable);
}

}  // namespace

Status set_notify_job(const AppHandle& app, const Services& services, bool on) {
    Result<std::string> executable = current_executable_path();
    if (!executable) return failure_of(executable);
    return on ? switch_on(app, services, *executable) : switch_off(app, services, *executable);
}

PageAnswer set_notify_command(const AppHandle& app, const Services& services, const PageCall& call,
                              const TurnLine::Place& place) {
    Result<bool> on = bool_argument(call, "on");
    if (!on) return PageAnswer::error(on.error());
    // Waiting happens after parsing, so only well-formed calls wait for their turn.
    place.wait_for_turn();
    return PageAnswer::from(set_notify_job(app, services, *on));
}

}  // namespace velm
