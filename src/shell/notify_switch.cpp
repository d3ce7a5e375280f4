#include "shell/notify_switch.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "background/autostart.h"
#include "background/tray.h"
#include "background/tray_menu.h"
#include "background/update_timer.h"
#include "catalogue/prefs.h"
#include "platform/current_executable.h"

namespace velm {
namespace {

constexpr std::uint64_t first_check_delay_seconds = 2;

// The line of set_notify calls. Never destroyed: detached jobs may still use
// it while the process ends.
struct NotifySwitchLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_number = 0;
    std::uint64_t now_serving = 0;
    std::set<std::uint64_t> ended_early;  // ended before their turn came
};

NotifySwitchLine& line() {
    static auto* the_line = new NotifySwitchLine;
    return *the_line;
}

Status switch_on(const AppHandle& app, const Services& services, const std::string& executable) {
    if (Status entry = set_autostart(*services.registry, Autostart::On, executable); !entry) return entry;
    if (Status tray = create_tray(app, services); !tray) {
        (void)set_autostart(*services.registry, Autostart::Off, executable);
        return tray;
    }
    Status saved = update_prefs([](Prefs& prefs) {
        prefs.notify = true;
        prefs.announced.clear();
    });
    if (!saved) return saved;
    start_update_timer(app, services, first_check_delay_seconds);
    return {};
}

Status switch_off(const AppHandle& app, const Services& services, const std::string& executable) {
    Status saved = update_prefs([](Prefs& prefs) {
        prefs.notify = false;
        prefs.announced.clear();
    });
    if (!saved) return saved;
    stop_update_timers();
    app->remove_tray_icon(std::string(tray_icon_id));
    return set_autostart(*services.registry, Autostart::Off, executable);
}

}  // namespace

NotifySwitchPlace::NotifySwitchPlace() {
    std::lock_guard lock(line().mutex);
    number_ = line().next_number++;
}

NotifySwitchPlace::~NotifySwitchPlace() {
    NotifySwitchLine& the_line = line();
    {
        std::lock_guard lock(the_line.mutex);
        the_line.ended_early.insert(number_);
        while (the_line.ended_early.erase(the_line.now_serving) == 1) ++the_line.now_serving;
    }
    the_line.changed.notify_all();
}

void NotifySwitchPlace::wait_for_turn() const {
    NotifySwitchLine& the_line = line();
    std::unique_lock lock(the_line.mutex);
    the_line.changed.wait(lock, [&] { return the_line.now_serving == number_; });
}

Status set_notify_job(const AppHandle& app, const Services& services, bool on) {
    Result<std::string> executable = current_executable_path();
    if (!executable) return fail(executable.error());
    return on ? switch_on(app, services, *executable) : switch_off(app, services, *executable);
}

Answer set_notify_command(const AppHandle& app, const Services& services, const PageCall& call,
                          const NotifySwitchPlace& place) {
    Result<bool> on = bool_argument(call, "on");
    if (!on) return Answer::error(on.error());
    place.wait_for_turn();
    return Answer::from(set_notify_job(app, services, *on));
}

}  // namespace velm
