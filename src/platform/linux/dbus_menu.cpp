#include "platform/linux/dbus_menu.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <memory>
#include <utility>

#include "common/fault.h"

namespace velm::gtk_host {

// Shared with every exported item's signal handler, so an item activated
// after its export has gone finds no handler instead of freed memory.
struct DbusMenuExport::Choices {
    ChoiceHandler on_chosen;
    bool retired = false;
};

namespace {

struct ItemLink {
    std::string item_id;
    std::weak_ptr<DbusMenuExport::Choices> choices;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    try {
        const auto* link = static_cast<const ItemLink*>(data);
        auto choices = link->choices.lock();
        if (choices && !choices->retired && choices->on_chosen) choices->on_chosen(link->item_id);
    } catch (...) {
        end_on_fault("the tray menu");
    }
}

DbusmenuMenuitem* exported_item(const MenuEntry& entry, const std::shared_ptr<DbusMenuExport::Choices>& choices) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        return item;
    }
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled ? TRUE : FALSE);
    g_signal_connect_data(
        item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), new ItemLink{entry.id, choices},
        [](gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }, GConnectFlags(0));
    return item;
}

}  // namespace

DbusMenuExport::DbusMenuExport(std::string object_path, ChoiceHandler on_chosen)
    : object_path_(std::move(object_path)),
      server_(dbusmenu_server_new(object_path_.c_str())),
      choices_(std::make_shared<Choices>(Choices{std::move(on_chosen)})) {}

DbusMenuExport::~DbusMenuExport() {
    choices_->retired = true;
    // Freed from the loop: this may run inside the handler of one of its own items.
    unref_on_main_loop(server_);
}

void DbusMenuExport::show(const std::vector<MenuEntry>& entries) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : entries) {
        DbusmenuMenuitem* item = exported_item(entry, choices_);
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);  // the root holds it
    }
    dbusmenu_server_set_root(server_, root);
    g_object_unref(root);  // the server holds it
}

}  // namespace velm::gtk_host
