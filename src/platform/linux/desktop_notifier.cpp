#include "platform/linux/desktop_notifier.h"

#include "common/fault.h"
#include "common/text.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace velm::gtk_host {

namespace {

constexpr char kDefaultAction[] = "default";

// libnotify keeps process-wide state (its init flag, one D-Bus proxy) without
// locks of its own. Never destroyed: worker threads may still show a
// notification while the process ends.
std::mutex& libnotify_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string escaped_markup(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

// D-Bus carries only UTF-8; a path that isn't goes as a file URI instead.
std::string icon_reference(const std::string& path) {
    if (g_utf8_validate(path.c_str(), static_cast<gssize>(path.size()), nullptr)) return path;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return {};
    std::string result(uri);
    g_free(uri);
    return result;
}

// Asked over D-Bus directly: libnotify's own query writes a warning to
// standard error whenever no server answers. When the server can't be asked,
// the body is escaped (markup shown as entities is the lesser harm than text
// taken as markup), and showing it then reports why.
bool server_reads_body_markup() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return true;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return true;
    bool reads_markup = false;
    GVariantIter* capabilities = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    while (g_variant_iter_next(capabilities, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) reads_markup = true;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return reads_markup;
}

using ClickHandler = std::function<void()>;

gboolean run_click_handler(gpointer data) {
    try {
        (*static_cast<ClickHandler*>(data))();
    } catch (...) {
        end_on_fault("a notification's click");
    }
    return G_SOURCE_REMOVE;
}

// Runs where libnotify's D-Bus proxy delivers signals; the handler itself
// goes to the default main context, i.e. the main thread.
void on_default_action(NotifyNotification*, char*, gpointer data) {
    try {
        auto* handler = new ClickHandler(*static_cast<const ClickHandler*>(data));
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_click_handler, handler,
                                   [](gpointer task) { delete static_cast<ClickHandler*>(task); });
    } catch (...) {
        end_on_fault("a notification's click");
    }
}

// Our reference kept the notification, and so its action, alive until now.
void on_closed(NotifyNotification* notification, gpointer) {
    g_signal_handlers_disconnect_by_func(notification, reinterpret_cast<gpointer>(on_closed), nullptr);
    g_object_unref(notification);
}

}  // namespace

Status DesktopNotifier::show(NotificationSpec spec) {
    std::lock_guard lock(libnotify_mutex());
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return fail("The desktop notification library could not be started.");

    const std::string title = utf8_with_replacements(spec.title);
    std::string body = utf8_with_replacements(spec.body);
    if (server_reads_body_markup()) body = escaped_markup(body);
    const std::string icon = spec.icon_path.empty() ? std::string() : icon_reference(spec.icon_path);

    NotifyNotification* notification =
        notify_notification_new(title.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
    if (spec.on_click) {
        const std::string label = "Open " + app_name_;
        notify_notification_add_action(notification, kDefaultAction, label.c_str(), on_default_action,
                                       new ClickHandler(std::move(spec.on_click)),
                                       [](gpointer handler) { delete static_cast<ClickHandler*>(handler); });
    }

    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        g_signal_handlers_disconnect_by_func(notification, reinterpret_cast<gpointer>(on_closed), nullptr);
        std::string text = "The notification could not be shown.";
        if (error != nullptr) {
            g_dbus_error_strip_remote_error(error);
            text = error->message;
            g_error_free(error);
        }
        g_object_unref(notification);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace velm::gtk_host
