#pragma once

// The pieces behind the App handle's opaque Menu and MenuItem: a GtkMenu and
// its GtkMenuItems, each item keeping the id the program gave it, and the
// same items as plain entries for the menu exported over D-Bus.
// Internal to the tray host (gtk_tray.cpp).
//
// Threading: made, filled and shown on the main thread. A handle may be
// released on any thread: the GTK object is then freed from the main loop,
// so a worker that drops the last reference never touches GTK.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/app_handle.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace velm::gtk_host {

// Who hears the choices made in a menu: the tray icon it is shown for.
class MenuChoiceReceiver {
public:
    virtual ~MenuChoiceReceiver() = default;
    // Main thread, once per activation of an item.
    virtual void menu_item_chosen(const std::string& item_id) = 0;
    // Main thread, when the menu shown for this receiver closes.
    virtual void menu_closed() = 0;
};

// Drops one reference to a GObject from the main loop (see gtk_tray_menu.cpp).
void unref_on_main_loop(void* gobject);

// A menu text in the Windows convention turned into the "_" mnemonic form
// that GTK and dbusmenu share: "&&" -> "&", "&x" -> "_x", "_" -> "__", a
// lone "&" at the end stays. Invalid UTF-8 becomes U+FFFD.
std::string mnemonic_label(std::string_view windows_text);

// One item of a menu as the exported D-Bus menu shows it.
struct MenuEntry {
    std::string id;
    std::string label;  // mnemonic form (see mnemonic_label)
    bool enabled = true;
    bool separator = false;
};

class GtkTrayMenuItem final : public MenuItem {
public:
    // `text` uses the Windows menu convention (see gtk_tray.h). The
    // accelerator, when given, is shown beside the text ("Ctrl+Q" style);
    // one GTK can't read is refused.
    [[nodiscard]] static Result<std::shared_ptr<GtkTrayMenuItem>> text_item(
        const std::string& id, const std::string& text, bool enabled, const std::optional<std::string>& accelerator);
    [[nodiscard]] static std::shared_ptr<GtkTrayMenuItem> separator();

    ~GtkTrayMenuItem() override;
    GtkTrayMenuItem(const GtkTrayMenuItem&) = delete;
    GtkTrayMenuItem& operator=(const GtkTrayMenuItem&) = delete;

    const std::string& id() const { return entry_.id; }
    bool is_separator() const { return entry_.separator; }
    const MenuEntry& entry() const { return entry_; }
    GtkWidget* widget() const { return widget_; }

private:
    GtkTrayMenuItem(MenuEntry entry, GtkWidget* widget);

    MenuEntry entry_;
    GtkWidget* widget_;  // one reference of ours
};

class GtkTrayMenu final : public Menu {
public:
    GtkTrayMenu();
    ~GtkTrayMenu() override;
    GtkTrayMenu(const GtkTrayMenu&) = delete;
    GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

    // Refused when the item sits in a menu already.
    [[nodiscard]] Status append(const GtkTrayMenuItem& item);
    // The items in their order, as appended.
    const std::vector<MenuEntry>& entries() const { return entries_; }

    // Pops the menu up at the pointer; its choices go to `receiver` until it
    // is shown for another one. `trigger` is the event that asked for it, or
    // null when the request came over D-Bus (X11 only: a Wayland popup needs
    // a parent surface, which a tray host's request does not give).
    // False when GTK could not show it (e.g. another program holds the pointer).
    [[nodiscard]] bool popup_for(std::weak_ptr<MenuChoiceReceiver> receiver, const GdkEvent* trigger);
    // Closes the menu when it is open for `receiver`.
    void popdown_if_shown_for(const MenuChoiceReceiver* receiver);

    struct ChoiceTarget;

private:
    GtkWidget* menu_;  // one reference of ours
    std::shared_ptr<ChoiceTarget> target_;
    std::vector<MenuEntry> entries_;
};

}  // namespace velm::gtk_host
