/*
 * Drives the GTK/GLib main loop on the thread stored by remember_main_thread, and wraps the
 * outside pieces the tray tests touch: child programs spawned through GLib, X11 queries and the
 * pointer, GTK's toplevel windows, and screenshots. pump_until and keep_running_for iterate the
 * default main context with a 20 ms timeout source, so that a blocking iteration returns often
 * enough to check the clock. run_on_main_thread hands a call to that loop through an idle source
 * and blocks its caller until the call has run. run_on_worker_thread does the reverse, keeping the
 * loop turning while a thread works, so the two can nest. remember_main_thread must run first,
 * since run_on_main_thread compares against the stored id.
 */
#include "desktop_harness.h"

#include <gdk/gdkx.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace velm::tray_e2e {

namespace {
// Written once by remember_main_thread before the tests start. A default-constructed id equals no
// running thread, so before that every caller of run_on_main_thread takes the queued path.
std::thread::id g_main_thread;
}

std::thread::id main_thread_id() { return g_main_thread; }
void remember_main_thread() { g_main_thread = std::this_thread::get_id(); }

// done is tested before the clock, so a condition that is already true returns true without
// running the loop at all. Each iteration blocks until some source fires; with nothing else
// happening, the 20 ms ticker still lets the loop return about 50 times a second to test done and
// the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Wakes the loop now and then, so that the deadline is seen even when nothing happens.
    const guint ticker = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = false;
    while (true) {
        if (done()) {
            reached = true;
            break;
        }
        if (std::chrono::steady_clock::now() > end) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    // The ticker is removed on both exits, so these sources do not pile up across calls.
    g_source_remove(ticker);
    return reached;
}

// Has no condition: each blocking iteration, woken at least every 20 ms by the ticker, runs
// whatever is due, so the call can end slightly after duration.
void keep_running_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    const guint ticker = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(ticker);
}

void settle() {
    // gdk_display_sync waits until the X server has handled every request sent so far, so its
    // events are queued. The loop then drains only what is already pending, without blocking, and
    // stops after 10000 iterations so that a source which keeps itself pending cannot hold it.
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// The strings of argv are borrowed, not copied, so argv must outlive the spawn; the array is
// null-terminated as g_spawn_sync requires. Returns -1 when the program can't start or doesn't
// exit normally, e.g. when it is killed by a signal; otherwise its exit code. Standard output is
// captured only when output is given.
int run_program(const std::vector<std::string>& argv, std::string* output) {
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, output ? &out : nullptr,
                      nullptr, &wait_status, &error)) {
        std::cerr << "couldn't run " << argv.front() << ": " << error->message << "\n";
        g_error_free(error);
        return -1;
    }
    if (output) {
        *output = out ? out : "";
        g_free(out);
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// G_SPAWN_DO_NOT_REAP_CHILD keeps GLib from reaping the child itself, so the destructor's waitpid
// can collect it. A failed start leaves pid_ at 0, which started() reports and the destructor
// skips.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid_, &error)) {
        std::cerr << "couldn't start " << argv.front() << ": " << error->message << "\n";
        g_error_free(error);
        pid_ = 0;
    }
}

// Sends SIGTERM, then blocks until the child has exited; g_spawn_close_pid releases the pid only
// after that.
BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
}

// On the main thread the call runs directly, since queueing it and then waiting there would wait
// on a loop that nothing turns. From any other thread the main thread must be iterating its loop,
// e.g. inside pump_until or run_on_worker_thread; otherwise the wait never ends. Pending can live
// on this stack frame because the function returns only after the callback has set done.
void run_on_main_thread(const std::function<void()>& call) {
    if (std::this_thread::get_id() == g_main_thread) {
        call();
        return;
    }
    struct Pending {
        const std::function<void()>* call;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    } pending{&call, {}, {}, false};
    // The lambda captures nothing, so it converts to a plain GSourceFunc. The idle source goes to
    // the default context, which is the one the main thread iterates.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            (*p->call)();
            // done is set under the mutex so that the waiter cannot miss the notification between
            // its test of done and its sleep.
            std::lock_guard lock(p->mutex);
            p->done = true;
            p->finished.notify_all();
            return G_SOURCE_REMOVE;
        },
        &pending);
    std::unique_lock lock(pending.mutex);
    pending.finished.wait(lock, [&] { return pending.done; });
}

// work and finished are captured by reference, so the worker is joined before every return,
// including after a missed deadline.
bool run_on_worker_thread(const std::function<void()>& work) {
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        work();
        finished = true;
        // Wakes a blocked g_main_context_iteration, so the loop sees finished without waiting for
        // the next tick.
        g_main_context_wakeup(nullptr);
    });
    const bool in_time = pump_until([&] { return finished.load(); });
    // The work may wait for the main thread: keep the loop going until it ends.
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    return in_time;
}

// gtk_window_list_toplevels returns a new list whose widgets are not referenced, so only the list
// is freed; the widgets stay GTK's.
std::vector<GtkWidget*> mapped_toplevels(const char* type_name) {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
        auto* widget = GTK_WIDGET(entry->data);
        if (!gtk_widget_get_mapped(widget)) continue;
        if (type_name != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(widget), type_name) != 0) continue;
        found.push_back(widget);
    }
    g_list_free(toplevels);
    return found;
}

// A GTK popup menu sits as the child of a toplevel window of its own, so the menu is looked for
// one level below each mapped toplevel. Windows that are not bins have no single child and are
// skipped.
GtkWidget* open_menu() {
    for (GtkWidget* window : mapped_toplevels()) {
        if (!GTK_IS_BIN(window)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) return child;
    }
    return nullptr;
}

// Depth first in container order. gtk_container_forall also yields internal children, such as the
// label inside a menu item; they are collected into a vector before the recursion.
GtkWidget* find_label(GtkWidget* root, const std::string& text) {
    if (GTK_IS_LABEL(root) && text == gtk_label_get_text(GTK_LABEL(root))) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) { static_cast<std::vector<GtkWidget*>*>(data)->push_back(child); },
        &children);
    for (GtkWidget* child : children)
        if (GtkWidget* label = find_label(child, text)) return label;
    return nullptr;
}

// Adds the toplevel's origin on the root window to the widget's offset inside its toplevel, then
// half of its allocated size. E.g. a toplevel at (100, 0) and a widget at (10, 4) sized 24 by 24
// give (122, 16). An X error while asking for the origin is only logged.
ScreenPoint centre_on_screen(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int origin_x = 0, origin_y = 0, inside_x = 0, inside_y = 0;
    // The tray may drop the window that holds an icon's window at any time,
    // and X then destroys ours with it: asking where it is must not be fatal.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    if (const int error = gdk_x11_display_error_trap_pop(display))
        std::cerr << "X error " << error << " while locating a " << G_OBJECT_TYPE_NAME(widget) << "\n";
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &inside_x, &inside_y);
    return {origin_x + inside_x + gtk_widget_get_allocated_width(widget) / 2,
            origin_y + inside_y + gtk_widget_get_allocated_height(widget) / 2};
}

void move_pointer(ScreenPoint point) {
    // xdotool's --sync waits for a movement, which never comes when the
    // pointer is there already.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = -1, y = -1;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer is already at the point, so there is nothing to wait for.
    if (x == point.x && y == point.y) return;
    run_program({"xdotool", "mousemove", "--sync", std::to_string(point.x), std::to_string(point.y)});
}

// S0 names the selection of screen 0. An owner other than None (0) means a tray manager is running
// there.
bool tray_manager_present() {
    GdkDisplay* display = gdk_display_get_default();
    const Atom selection = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_S0");
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != 0;
}

// A VELM_TEST_ARTIFACTS_DIR that is set but empty counts as unset. create_directories throws when
// it fails, so an unwritable location fails the caller.
std::filesystem::path artifacts_dir() {
    const char* configured = std::getenv("VELM_TEST_ARTIFACTS_DIR");
    std::filesystem::path dir =
        configured && *configured ? configured : std::filesystem::current_path() / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// Captures the root window at its full size. A failure to capture or to save is only reported on
// stderr, and the path is returned either way.
std::filesystem::path save_screenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    const auto path = artifacts_dir() / (name + ".png");
    GError* error = nullptr;
    if (shot == nullptr || !gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) {
        std::cerr << "couldn't save the screenshot " << path << (error ? std::string(": ") + error->message : "")
                  << "\n";
        if (error) g_error_free(error);
    } else {
        std::cout << "screenshot: " << path.string() << "\n";
    }
    if (shot) g_object_unref(shot);
    return path;
}

}  // namespace velm::tray_e2e
