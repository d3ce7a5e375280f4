/*
 * Serves end-to-end tests over a socket: each request is one line of JSON, and each reply is one
 * line carrying the request's id. start_test_control makes the fd non-blocking and watches it on
 * the main loop; on_readable drains it, splits complete lines and hands JSON objects to
 * handle_request. Replies go out at once, except for eval, which replies when its script finishes,
 * and requests arriving after the app is gone, which get none.
 */
#include "platform/linux/test_build/test_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "common/fault.h"
#include "common/json_text.h"
#include "platform/linux/main_thread.h"

// Last, and without its macros, which clash with ordinary names (Status).
#include <gdk/gdkx.h>
#undef Status

namespace velm::gtk_host {

namespace {

using nlohmann::json;

// pending keeps the bytes after the last newline until the rest of the line arrives.
struct Control {
    std::weak_ptr<GtkAppHandle> app;
    int fd = -1;
    std::function<void(int)> fail_windows;
    std::string pending;
};

// Writes the whole line across partial writes; when the socket is full it sleeps 1 ms and retries,
// holding up the main loop, and any other error drops the rest of the line.
void send_line(const Control& control, const json& message) {
    std::string line = json_text(message) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t written = write(control.fd, line.data() + sent, line.size() - sent);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            g_usleep(1000);
            continue;
        }
        if (written <= 0) return;
        sent += static_cast<std::size_t>(written);
    }
}

// A reply carries the same id the request sent, ok, and either value or error.
json success(const json& id, json value) { return {{"id", id}, {"ok", true}, {"value", std::move(value)}}; }
json failure(const json& id, std::string text) { return {{"id", id}, {"ok", false}, {"error", std::move(text)}}; }

json describe_windows(const GtkAppHandle& app) {
    json windows = json::array();
    for (const auto& label : app.window_labels()) {
        GtkWindow* window = app.gtk_window(label);
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        json entry = {{"label", label}, {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""}};
        // The X11 window id is filled only on that backend and only once the window is realized;
        // otherwise it is null.
        entry["xid"] = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? json(gdk_x11_window_get_xid(gdk_window)) : json();
        std::optional<std::string> uri = app.web_engine()->address(app.web_view(label));
        entry["uri"] = uri ? json(*uri) : json();
        windows.push_back(std::move(entry));
    }
    return windows;
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> children;
    gtk_container_foreach(
        GTK_CONTAINER(container),
        [](GtkWidget* child, gpointer data) { static_cast<std::vector<GtkWidget*>*>(data)->push_back(child); },
        &children);
    return children;
}

// What a person sees of an item: the label's text, without mnemonic marks.
json menu_item_text(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "-";
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    // An item whose child is not a label reads as null.
    return label && GTK_IS_LABEL(label) ? json(gtk_label_get_text(GTK_LABEL(label))) : json();
}

json describe_open_menu(GtkWidget* menu) {
    json items = json::array();
    json selected;
    GtkWidget* selected_item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    for (GtkWidget* item : children_of(menu)) {
        if (!gtk_widget_get_visible(item)) continue;
        // selected counts visible items only, and stays null when no item is selected.
        if (item == selected_item) selected = items.size();
        items.push_back(menu_item_text(item));
    }
    return {{"items", std::move(items)}, {"selected", std::move(selected)}};
}

// The process's tray icons (their tooltips, as GTK holds them on the icons'
// windows) and the menu that is open on the screen, if any.
json describe_tray() {
    json tooltips = json::array();
    json menu;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
        GtkWidget* window = GTK_WIDGET(entry->data);
        // Tray icon windows are recognised by type name, and only their tooltip is reported.
        if (g_strcmp0(G_OBJECT_TYPE_NAME(window), "GtkTrayIcon") == 0) {
            gchar* tooltip = gtk_widget_get_tooltip_text(window);
            tooltips.push_back(tooltip ? json(tooltip) : json());
            g_free(tooltip);
            continue;
        }
        // An open menu appears as the mapped child of a mapped toplevel.
        if (!gtk_widget_get_mapped(window) || !GTK_IS_BIN(window)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = describe_open_menu(child);
    }
    g_list_free(toplevels);
    return {{"tooltips", std::move(tooltips)}, {"menu", std::move(menu)}};
}

void handle_request(Control& control, const json& request) {
    // The id is echoed as sent, or null when the request has none.
    json id = request.value("id", json());
    auto app = control.app.lock();
    if (!app) return;
    std::string op = request.value("op", "");
    // Requests that name no window address the one labelled main.
    std::string label = request.value("window", "main");

    if (op == "eval") {
        GtkWidget* view = app->web_view(label);
        if (view == nullptr) {
            send_line(control, failure(id, "no window labelled " + label));
            return;
        }
        // The script's text result is parsed as JSON; text that is not JSON yields nlohmann's
        // discarded value rather than throwing.
        app->web_engine()->run_script(view, request.value("script", ""), [&control, id](bool ok, std::string text) {
            send_line(control, ok ? success(id, json::parse(text, nullptr, false)) : failure(id, std::move(text)));
        });
    } else if (op == "windows") {
        send_line(control, success(id, describe_windows(*app)));
    } else if (op == "close") {
        GtkWindow* window = app->gtk_window(label);
        if (window) gtk_window_close(window);
        send_line(control, success(id, window != nullptr));
    } else if (op == "open_window") {
        WindowSpec
            spec{request.value("label", "extra"), "index.html", std::string(config::product_name), 560, 760, 420, 480};
        Status created = app->create_window(spec);
        send_line(control, created ? success(id, nullptr) : failure(id, created.error()));
    } else if (op == "fail_windows") {
        // Without a count, one window fails.
        control.fail_windows(request.value("count", 1));
        send_line(control, success(id, nullptr));
    } else if (op == "tray") {
        send_line(control, success(id, describe_tray()));
    } else if (op == "emit") {
        // From a worker thread, as the program's jobs do.
        std::string event = request.value("event", "");
        std::string payload = request.value("payload", "null");
        // The event is emitted from another thread, and joining it makes the reply follow the
        // emit.
        std::thread([app, event, payload] { app->emit(event, payload); }).join();
        send_line(control, success(id, nullptr));
    } else {
        send_line(control, failure(id, "unknown op " + op));
    }
}

gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
    auto* control = static_cast<Control*>(data);
    try {
        char buffer[4096];
        while (true) {
            // Reads until the socket has no more, which ends the loop with got below zero.
            ssize_t got = read(control->fd, buffer, sizeof buffer);
            if (got > 0) {
                control->pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // End of file is treated as a hangup: lines already read are still handled, then the
            // watch is removed.
            if (got == 0) condition = GIOCondition(condition | G_IO_HUP);
            break;
        }
        std::size_t newline;
        while ((newline = control->pending.find('\n')) != std::string::npos) {
            std::string line = control->pending.substr(0, newline);
            control->pending.erase(0, newline + 1);
            // Lines that are not JSON objects are skipped without a reply.
            json request = json::parse(line, nullptr, false);
            if (request.is_object()) handle_request(*control, request);
        }
    } catch (...) {
        end_on_fault("the test control");
    }
    return (condition & (G_IO_HUP | G_IO_ERR)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(const std::shared_ptr<GtkAppHandle>& app, int fd, std::function<void(int)> fail_windows) {
    // Non-blocking, so the read loop in on_readable stops when the socket is empty instead of
    // blocking the main loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* control = new Control{app, fd, std::move(fail_windows), {}};  // lives as long as the process
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, control);
    // The watch holds its own reference to the channel, so ours can go here.
    g_io_channel_unref(channel);
}

}  // namespace velm::gtk_host
