/*
 * Keeps the tray icon's menu in line with the apps installed. tray_menu_apps filters the cached
 * catalogue to the apps whose program file exists, and tray_menu_key flattens that list into one
 * string. refresh_tray_menu compares the string with the key kept in the run state, under that
 * key's lock, and builds and sets a new menu only when they differ.
 */
#include "background/tray_menu.h"

#include "catalog/catalog_fetch.h"
#include "catalog/installed_apps.h"
#include "common/build_config.h"
#include "common/error_line.h"

namespace velm {
namespace {

// A single "&" in a menu text marks a mnemonic; "&&" shows one "&".
std::string menu_text_for_name(const std::string& name) {
    // Each "&" is doubled, so the name "R&D" becomes "R&&D" and shows as written, with no
    // mnemonic.
    std::string text;
    text.reserve(name.size());
    for (char c : name) {
        text += c;
        if (c == '&') text += '&';
    }
    return text;
}

Status append_text_item(App& app, Menu& menu, const std::string& id, const std::string& text) {
    auto item = app.create_text_item(id, text, true, std::nullopt);
    if (!item) return failure_of(item);
    return app.append_to_menu(menu, std::move(item).value());
}

Status append_separator(App& app, Menu& menu) {
    auto item = app.create_separator();
    if (!item) return failure_of(item);
    return app.append_to_menu(menu, std::move(item).value());
}

void report_menu_failure(const std::string& error) { write_error_line("couldn't update the tray menu: " + error); }

}  // namespace

std::vector<TrayMenuEntry> tray_menu_apps(const Services& services) {
    std::vector<TrayMenuEntry> entries;
    const auto catalog = load_cached_catalog(services.data_dir);
    if (!catalog) return entries;
    for (const auto& app : catalog->apps) {
        // Installed here means the program file is on disk, not merely an Uninstall entry.
        if (installed_program_path(*services.registry, app.release.uninstallName))
            entries.push_back({app.id, app.name});
    }
    return entries;
}

// Entries {a, "A"} and {b, "B"} give "a=A;b=B". An empty list gives an empty key, so a stored
// empty key already counts as the menu with no apps.
std::string tray_menu_key(const std::vector<TrayMenuEntry>& entries) {
    std::string key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (i > 0) key += ';';
        key += entry.id;
        key += '=';
        key += entry.name;
    }
    return key;
}

Result<std::shared_ptr<Menu>> build_tray_menu(App& app, const std::vector<TrayMenuEntry>& entries) {
    auto created = app.create_menu();
    if (!created) return failure_of(created);
    std::shared_ptr<Menu> menu = std::move(created).value();

    if (auto step = append_text_item(app, *menu, "open", "Open " + std::string(config::product_name)); !step)
        return fail(step.error());
    if (auto step = append_separator(app, *menu); !step) return fail(step.error());
    // The second separator is added only when there are app items, so an empty list never leaves
    // two separators next to each other. The menu order is open, separator, the "launch:" items,
    // separator, check, quit.
    if (!entries.empty()) {
        for (const auto& entry : entries) {
            auto step = append_text_item(app, *menu, "launch:" + entry.id, "Open " + menu_text_for_name(entry.name));
            if (!step) return failure_of(step);
        }
        if (auto step = append_separator(app, *menu); !step) return fail(step.error());
    }
    if (auto step = append_text_item(app, *menu, "check", "Check for updates now"); !step) return fail(step.error());
    if (auto step = append_text_item(app, *menu, "quit", "Quit"); !step) return fail(step.error());
    return menu;
}

void refresh_tray_menu(const AppHandle& app, const Services& services) {
    // Without an icon the catalogue and registry are never read.
    auto icon = find_tray_icon(*app);
    if (!icon) return;

    // Read before the lock: the catalogue and the registry need no main-thread waits.
    const auto entries = tray_menu_apps(services);
    const auto key = tray_menu_key(entries);

    // Held across the shell calls so two refreshes never build or set menus at once.
    auto access = lock_tray_menu_key(*services.run);
    // An equal key means the same apps, in the same order and with the same names, so the current
    // menu stays.
    if (access.key() == key) return;
    auto menu = build_tray_menu(*app, entries);
    if (!menu) {
        report_menu_failure(menu.error());
        return;
    }
    // A refused menu still counts as given: the same apps are not tried again.
    (void)icon->set_menu(std::move(menu).value());
    // The key is written only after a successful build. A failed build leaves the old key, so the
    // next refresh tries again.
    access.key() = key;
}

std::shared_ptr<TrayIcon> find_tray_icon(App& app) { return app.find_tray_icon(std::string(tray_icon_id)); }

void set_tray_tooltip(App& app, const std::string& text) {
    if (auto icon = find_tray_icon(app)) (void)icon->set_tooltip(text);
}

}  // namespace velm
