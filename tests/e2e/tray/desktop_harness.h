#pragma once

// What the tray and notification tests need around the real GTK desktop:
// running the main loop until something has happened, outside programs
// (xdotool, trayer, dunstctl), finding GTK's own windows and widgets, and
// screenshots of the virtual display.
//
// Everything here runs on the main thread, the one that called gtk_init.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velm::tray_e2e {

// A deadline that no healthy run comes near, even on a loaded machine.
inline constexpr std::chrono::seconds kGenerousDeadline{60};

std::thread::id main_thread_id();
void remember_main_thread();

// Runs the main loop until `done` answers true; false when the deadline passed first.
[[nodiscard]] bool pump_until(const std::function<bool()>& done, std::chrono::seconds deadline = kGenerousDeadline);
// Runs the main loop for a while, e.g. to let windows draw before a screenshot.
void keep_running_for(std::chrono::milliseconds duration);
// A round trip to the X server, then every event that is waiting.
void settle();

// Runs a program to its end; its exit code, and its standard output in `output`.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program that runs beside the test until the object goes.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    bool started() const { return pid_ > 0; }

private:
    GPid pid_ = 0;
};

// Runs a call on the main thread and waits for it, as the shell does for
// tray calls made on other threads.
void run_on_main_thread(const std::function<void()>& call);

// Runs `work` on a thread of its own while the main loop goes on, and
// returns when it has ended; false when that took past the deadline.
[[nodiscard]] bool run_on_worker_thread(const std::function<void()>& work);

// GTK's toplevel windows that are mapped now, of the named GObject type
// (e.g. "GtkTrayIcon"); every type when null.
std::vector<GtkWidget*> mapped_toplevels(const char* type_name = nullptr);
// The first mapped popup menu, or null.
GtkWidget* open_menu();
// The first label below `root` that shows exactly `text`, or null.
GtkWidget* find_label(GtkWidget* root, const std::string& text);

struct ScreenPoint {
    int x = 0;
    int y = 0;
};
// The middle of a widget, in root-window coordinates.
ScreenPoint centre_on_screen(GtkWidget* widget);

// Moves the real pointer there (and waits until it is there).
void move_pointer(ScreenPoint point);

// Whether an XEmbed tray owns the screen's system-tray selection.
bool tray_manager_present();

// Where screenshots go (created when needed).
std::filesystem::path artifacts_dir();
// Saves the whole virtual screen as a PNG and prints where it is.
std::filesystem::path save_screenshot(const std::string& name);

}  // namespace velm::tray_e2e
