#include "platform/linux/gtk_tray_menu.h"

#include "common/fault.h"
#include "common/text.h"

// gtk_menu_popup is deprecated, yet the one way to show a menu without an event.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <string_view>
#include <utility>
#include <vector>

namespace velm::gtk_host {

struct GtkTrayMenu::ChoiceTarget {
    std::weak_ptr<MenuChoiceReceiver> receiver;
    const MenuChoiceReceiver* receiver_identity = nullptr;  // compared only, never used
};

namespace {

enum class Teardown { UnrefOnly, DestroyThenUnref };

struct PendingRelease {
    gpointer object;
    Teardown teardown;
};

// Frees from the main loop, whatever thread lets go: GTK objects are not
// thread-safe, and even on the main thread the widget may be emitting the
// signal whose handler dropped it.
void release_on_main_loop(gpointer object, Teardown teardown) {
    if (object == nullptr) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<PendingRelease*>(data);
            if (pending->teardown == Teardown::DestroyThenUnref) gtk_widget_destroy(GTK_WIDGET(pending->object));
            g_object_unref(pending->object);
            return G_SOURCE_REMOVE;
        },
        new PendingRelease{object, teardown}, [](gpointer data) { delete static_cast<PendingRelease*>(data); });
}

// "&&" shows one "&"; "&x" makes x the mnemonic; a lone "&" at the end
// stays; "_" must be doubled or GTK (and dbusmenu) would take it as a mnemonic marker.
std::string mnemonic_label_of_utf8(std::string_view text) {
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            label += "__";
        } else if (c != '&') {
            label += c;
        } else if (i + 1 == text.size()) {
            label += '&';
        } else if (text[i + 1] == '&') {
            label += '&';
            ++i;
        } else if (text[i + 1] != '_') {
            label += '_';  // GTK can't take "_" itself as a mnemonic: it is then shown plainly
        }
    }
    return label;
}

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

std::optional<GdkModifierType> modifier_named(std::string_view name) {
    const std::string lower = to_lower_ascii(name);
    for (const char* control : {"ctrl", "control", "cmdorctrl", "cmdorcontrol", "commandorctrl", "commandorcontrol"})
        if (lower == control) return GDK_CONTROL_MASK;
    if (lower == "alt" || lower == "option") return GDK_MOD1_MASK;
    if (lower == "shift") return GDK_SHIFT_MASK;
    if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") return GDK_SUPER_MASK;
    return std::nullopt;
}

guint key_named(std::string_view name) {
    if (name.size() == 1)
        return gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(to_lower_ascii(name[0]))));
    const std::string lower = to_lower_ascii(name);
    if (lower == "enter") return GDK_KEY_Return;
    if (lower == "esc") return GDK_KEY_Escape;
    for (const std::string& candidate : {std::string(name), lower}) {
        const guint key = gdk_keyval_from_name(candidate.c_str());
        if (key != GDK_KEY_VoidSymbol && key != 0) return key;
    }
    return 0;
}

// "Ctrl+Shift+Q" and the like: modifiers, then one key, joined by "+".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = modifier_named(parts[i]);
        if (!modifier) return std::nullopt;
        accelerator.modifiers = GdkModifierType(accelerator.modifiers | *modifier);
    }
    if (parts.back().empty()) return std::nullopt;
    accelerator.key = key_named(parts.back());
    if (accelerator.key == 0) return std::nullopt;
    return accelerator;
}

struct ItemLink {
    std::string item_id;
    std::shared_ptr<GtkTrayMenu::ChoiceTarget> target;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    try {
        const auto* link = static_cast<const ItemLink*>(data);
        if (auto receiver = link->target->receiver.lock()) receiver->menu_item_chosen(link->item_id);
    } catch (...) {
        end_on_fault("the tray menu");
    }
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) {
    try {
        auto* target = static_cast<GtkTrayMenu::ChoiceTarget*>(data);
        if (auto receiver = target->receiver.lock()) receiver->menu_closed();
    } catch (...) {
        end_on_fault("the tray menu");
    }
}

}  // namespace

void unref_on_main_loop(void* gobject) { release_on_main_loop(gobject, Teardown::UnrefOnly); }

std::string mnemonic_label(std::string_view windows_text) {
    return mnemonic_label_of_utf8(utf8_with_replacements(std::string(windows_text)));
}

GtkTrayMenuItem::GtkTrayMenuItem(MenuEntry entry, GtkWidget* widget) : entry_(std::move(entry)), widget_(widget) {
    g_object_ref_sink(widget_);
}

GtkTrayMenuItem::~GtkTrayMenuItem() {
    // A menu that holds the item keeps it; only our reference goes.
    release_on_main_loop(widget_, Teardown::UnrefOnly);
}

Result<std::shared_ptr<GtkTrayMenuItem>> GtkTrayMenuItem::text_item(const std::string& id, const std::string& text,
                                                                    bool enabled,
                                                                    const std::optional<std::string>& accelerator) {
    std::optional<Accelerator> parsed;
    if (accelerator && !accelerator->empty()) {
        parsed = parse_accelerator(*accelerator);
        if (!parsed)
            return fail("The menu can't use the keyboard shortcut \"" + utf8_with_replacements(*accelerator) + "\".");
    }
    MenuEntry entry{id, mnemonic_label(text), enabled, false};
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
    gtk_widget_set_sensitive(widget, enabled ? TRUE : FALSE);
    if (parsed) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        if (GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), parsed->key, parsed->modifiers);
    }
    gtk_widget_show(widget);
    return std::shared_ptr<GtkTrayMenuItem>(new GtkTrayMenuItem(std::move(entry), widget));
}

std::shared_ptr<GtkTrayMenuItem> GtkTrayMenuItem::separator() {
    GtkWidget* widget = gtk_separator_menu_item_new();
    gtk_widget_show(widget);
    return std::shared_ptr<GtkTrayMenuItem>(new GtkTrayMenuItem(MenuEntry{{}, {}, true, true}, widget));
}

GtkTrayMenu::GtkTrayMenu() : menu_(gtk_menu_new()), target_(std::make_shared<ChoiceTarget>()) {
    g_object_ref_sink(menu_);
    // The menu widget never outlives target_: both go with this object.
    g_signal_connect(menu_, "deactivate", G_CALLBACK(on_menu_deactivate), target_.get());
}

GtkTrayMenu::~GtkTrayMenu() {
    g_signal_handlers_disconnect_by_data(menu_, target_.get());
    // A GtkMenu lives in a popup window of its own, which only destroy frees.
    release_on_main_loop(menu_, Teardown::DestroyThenUnref);
}

Status GtkTrayMenu::append(const GtkTrayMenuItem& item) {
    if (gtk_widget_get_parent(item.widget()) != nullptr) return fail("That menu item is in a menu already.");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget());
    entries_.push_back(item.entry());
    if (!item.is_separator()) {
        g_signal_connect_data(
            item.widget(), "activate", G_CALLBACK(on_item_activate), new ItemLink{item.id(), target_},
            [](gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }, GConnectFlags(0));
    }
    return {};
}

bool GtkTrayMenu::popup_for(std::weak_ptr<MenuChoiceReceiver> receiver, const GdkEvent* trigger) {
    // A menu shared by two icons: the one it was open for hears that it closed.
    auto previous = target_->receiver.lock();
    if (previous && previous.get() != receiver.lock().get() && gtk_widget_get_visible(menu_)) previous->menu_closed();
    target_->receiver_identity = receiver.lock().get();
    target_->receiver = std::move(receiver);
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
    } else {
        // Without an event GTK 3's popup_at_pointer has no window to place the
        // menu against; the older call places it at the pointer all the same.
        gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
    }
    return gtk_widget_get_visible(menu_);
}

void GtkTrayMenu::popdown_if_shown_for(const MenuChoiceReceiver* receiver) {
    if (target_->receiver_identity != receiver) return;
    target_->receiver.reset();
    if (gtk_widget_get_visible(menu_)) gtk_menu_popdown(GTK_MENU(menu_));
    target_->receiver_identity = nullptr;
}

}  // namespace velm::gtk_host
