#include "shell/startup.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "background/autostart.h"
#include "background/tray.h"
#include "background/update_timer.h"
#include "catalog/prefs.h"
#include "common/error_line.h"
#include "platform/current_executable.h"
#include "shell/main_window.h"

namespace velm {
namespace {

// The start from the login entry waits longer before its first check, so the
// desktop settles first.
std::uint64_t first_check_delay_seconds(StartMode mode) { return mode == StartMode::Background ? 60 : 10; }

}  // namespace

StartMode start_mode_from(const std::vector<std::string>& arguments) {
    const bool flagged = std::find(arguments.begin(), arguments.end(), "--background") != arguments.end();
    return flagged ? StartMode::Background : StartMode::Window;
}

void setup_app(const AppHandle& app, const Services& services, StartMode mode) {
    if (!load_prefs(services.data_dir).notify) {
        show_main_window(app);
        return;
    }
    // Renewed at every start, so the entry follows the program when its file moved.
    if (auto program = current_executable_path(); program.ok())
        (void)set_autostart(*services.registry, Autostart::On, program.value());
    // A panel that starts after the program (at login) still gets the icon.
    if (Status tray = create_tray(app, services, WhenNoTray::WaitForOne); !tray) {
        write_error_line("couldn't create the tray icon: " + tray.error());
    }
    start_update_timer(app, services, first_check_delay_seconds(mode));
    if (mode == StartMode::Window) show_main_window(app);
}

void on_run_event(const AppHandle& app, const Services& services, RunEvent& event) {
    if (event.kind != RunEvent::Kind::ExitRequested) return;
    // Asked again from the thread of the switch that ends last. Held weakly:
    // the request is only worth making while the shell is there.
    const std::weak_ptr<App> weak_app = app;
    const bool waits = services.run->notify_switches.after_open_places([weak_app, code = event.exit_code] {
        if (auto owner = weak_app.lock()) owner->request_exit(code);
    });
    if (waits) {
        event.refuse_exit();
        return;
    }
    // A request with a code (quit, self-update, restart) always goes ahead.
    if (event.exit_code) return;
    // The last window closed: read fresh, as the page may have switched notifications since.
    if (load_prefs(services.data_dir).notify) event.refuse_exit();
}

}  // namespace velm
