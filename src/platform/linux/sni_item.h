#pragma once

// A tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem), exported
// by us on the session bus and registered with the desktop's
// StatusNotifierWatcher, the way the panels of today's desktops (KDE
// Plasma, GNOME's AppIndicator extension, XFCE, Cinnamon, MATE, waybar)
// host tray icons. The icon is sent as pixels (IconPixmap) in several
// sizes, so no icon theme is needed; the menu is exported separately
// (dbus_menu.h) and named by the Menu property.
//
// The item registers again whenever a watcher appears on the bus: a panel
// that restarts, or one that starts after the program at login. It counts as
// shown only while the watcher has answered its registration with success
// and says that a host is registered (IsStatusNotifierHostRegistered, read
// again when the watcher signals that a host came or went); a watcher that
// refuses the item, never answers, has no host or leaves the bus shows
// nothing, and the caller keeps another icon meanwhile.
//
// Threading: main thread only; requests arrive on the main loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_handle.h"

typedef struct _GDBusConnection GDBusConnection;

namespace velm::gtk_host {

inline constexpr const char* status_notifier_watcher_name = "org.kde.StatusNotifierWatcher";

// Whether a StatusNotifierWatcher owns its name on the bus now.
bool status_notifier_watcher_present(GDBusConnection* connection);

struct SniItemSpec {
    std::string id;     // the program's identifier
    std::string title;  // the program's name
    std::optional<RgbaImage> image;
    std::string tooltip;
    std::string menu_path;
    // Activate (the left click), SecondaryActivate (the middle click) and
    // ContextMenu (the host wants the program to show its menu).
    enum class Request { Activate, SecondaryActivate, ContextMenu };
    std::function<void(Request)> on_request;
    // Each time the item comes to be shown by a host, or stops being shown.
    std::function<void(bool shown)> on_shown;
    // The host's xdg-activation token for the next request, when it sends one.
    std::function<void(const std::string& token)> on_activation_token;
};

class SniItem {
public:
    // Exports the item at `object_path`; an error text when the bus refuses.
    // A process has one item at most (watchers find it at the conventional
    // path); a second is refused before anything is put on the bus.
    static Result<std::unique_ptr<SniItem>> export_on(GDBusConnection* connection, std::string object_path,
                                                      SniItemSpec spec);
    static constexpr const char* second_item_refused = "This program already has its tray item on the session bus.";
    // Whether this process has an item on the bus now. Main thread.
    static bool one_is_exported();
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Sets the ToolTip property and tells hosts with NewToolTip.
    void set_tooltip(const std::string& text);

    bool shown() const;
    // Whether the watcher there now has answered the registration and told of
    // its host, or is known to be absent: from then on shown() is its word,
    // not a guess, and the caller may decide on another icon.
    bool settled() const;

    struct State;

private:
    explicit SniItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velm::gtk_host
