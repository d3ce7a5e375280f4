#pragma once

// Tray icons and their menus on the Linux desktop, for the App handle's tray
// and menu calls.
//
// An icon goes to the tray that shows it, one at a time:
// - a StatusNotifierItem on the session bus, with its menu exported over
//   com.canonical.dbusmenu (sni_item.h, dbus_menu.h), for the panels of KDE
//   Plasma, GNOME with its AppIndicator extension, XFCE, Cinnamon, MATE and
//   waybar, on Wayland and X11 alike. Activate is reported as a left click
//   (press, then release), SecondaryActivate as a middle click, ContextMenu
//   as a right click, after which the menu is popped up at the pointer (X11
//   only). A choice in the exported menu goes to the menu handler. The item
//   registers with each watcher that appears, and counts as shown while the
//   watcher has taken it and has a host;
// - whenever it isn't shown so, on X11: a GtkStatusIcon, the one GTK tray
//   icon that reports every press and release with its button and carries a
//   tooltip (below). It docks in an XEmbed tray, now or when one starts, and
//   goes while the item is shown.
// Creation waits (briefly) for a watcher that is on the bus to answer. With
// neither the item shown nor an XEmbed tray it fails with
// no_system_tray_text; with WhenNoTray::WaitForOne the icon is kept all the
// same and shows once either tray is there. The wait runs the main loop, so
// every other call is served meanwhile; the host keeps the icon from before
// the wait, so those calls find it, change it or remove it (which ends the
// creation there), and its id is taken.
//
// What the GtkStatusIcon reports, on the main thread, to the icon's handler:
// - a Click (Down) for every press and a Click (Up) for every release of the
//   left, middle or right button; other buttons are not reported;
// - a DoubleClick when GDK sees a second press of the same button within the
//   double-click time; the presses and releases around it are reported too;
// - Enter, Move and Leave while the pointer is over the icon's window, as far
//   as X tells them to it (no position is carried).
// The icon's menu opens when the right button is released over it, and when
// the left button is, for icons made with menu_on_left_click.
//
// Menu texts follow the Windows convention: "&&" shows one "&", a single "&"
// marks the next character as the item's keyboard mnemonic (a lone "&" at
// the end is shown as it is), and "_" shows as itself.
//
// Threading: GtkTrayHost and everything it makes are for the GTK main thread,
// except that the Menu, MenuItem and TrayIcon handles may be released on any
// thread (their GTK objects are then freed on the main loop), and TrayIcon's
// set_menu and set_tooltip carry themselves to the main thread through the
// run-on-main call given to the host (made inline when none was given, in
// which case they too are main-thread only).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/app_handle.h"

namespace velm::gtk_host {

// Runs a call on the main thread and waits for it (inline when already there).
using RunOnMainThread = std::function<void(const std::function<void()>&)>;

inline constexpr const char* no_system_tray_text = "No system tray is running.";

// Who the StatusNotifierItems speak for.
struct TrayHostIdentity {
    std::string item_id;  // the item's Id
    std::string title;    // the item's Title
    // Given the tray host's xdg-activation token while an Activate is
    // reported, then nullopt; the window that a click opens may use it to
    // come forward under Wayland.
    std::function<void(const std::optional<std::string>&)> use_activation_token;
};

class GtkTrayHost {
public:
    // Main thread; GTK must be initialised.
    explicit GtkTrayHost(RunOnMainThread run_on_main = {}, TrayHostIdentity identity = {});
    // Removes every icon the host still keeps. Main thread.
    ~GtkTrayHost();
    GtkTrayHost(const GtkTrayHost&) = delete;
    GtkTrayHost& operator=(const GtkTrayHost&) = delete;

    [[nodiscard]] Result<std::shared_ptr<Menu>> create_menu();
    [[nodiscard]] Result<std::shared_ptr<MenuItem>> create_text_item(const std::string& id, const std::string& text,
                                                                     bool enabled,
                                                                     const std::optional<std::string>& accelerator);
    [[nodiscard]] Result<std::shared_ptr<MenuItem>> create_separator();
    // An item belongs to one menu; appending it a second time is refused.
    [[nodiscard]] Status append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item);

    // The host keeps the icon, its menu and its handlers until
    // remove_tray_icon or its own end; the answered handle may be released at
    // once. A second icon under an id that is in use is refused. An image GTK
    // can't use leaves the icon without an image. Without any tray see above.
    // An icon removed while it was being made is answered as made and removed:
    // its handle answers errors.
    [[nodiscard]] Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec);
    // The icon whose id equals `id` byte for byte, or null.
    std::shared_ptr<TrayIcon> find_tray_icon(const std::string& id);
    // Hides and frees the icon; its handlers are never called again. Handles
    // still held answer an error from then on. Unknown ids are ignored.
    void remove_tray_icon(const std::string& id);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velm::gtk_host
