#pragma once

// A tray icon's menu exported on the session bus with the
// com.canonical.dbusmenu interface (served by libdbusmenu-glib), for the
// StatusNotifierItem's "Menu" property. The host reads the layout and sends
// an "Event" of "clicked" for a chosen item; a new menu replaces the whole
// layout, which hosts hear as LayoutUpdated.
//
// Threading: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gtk_tray_menu.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace velm::gtk_host {

class DbusMenuExport {
public:
    // Chosen item ids, on the main thread, once per "clicked" event.
    using ChoiceHandler = std::function<void(const std::string& item_id)>;

    DbusMenuExport(std::string object_path, ChoiceHandler on_chosen);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

    const std::string& object_path() const { return object_path_; }
    // Replaces the exported layout with these entries (an empty root when none).
    void show(const std::vector<MenuEntry>& entries);

    struct Choices;

private:
    std::string object_path_;
    DbusmenuServer* server_;  // ours
    std::shared_ptr<Choices> choices_;
};

}  // namespace velm::gtk_host
