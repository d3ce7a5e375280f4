#include "background/tray.h"

namespace velm {

Status create_tray(const AppHandle&, const Services&) { return fail("The tray icon is not built yet."); }

void on_tray_icon_event(const AppHandle&, const TrayIconEvent&) {}

void on_tray_menu_event(const AppHandle&, const Services&, const std::string&) {}

}  // namespace velm
