#pragma once

// Which catalogue apps are installed, found afresh in the Uninstall entries of
// the registry every time, and opening an installed app's program.
//
// The registry is handed in by the caller (the program passes the one of its
// Services, tests an in-memory one). Nothing here keeps state; any thread may
// call, several at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/app_list.h"
#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/registry.h"

namespace velm {

// What an app's Uninstall entry says. Both paths are what the registry holds;
// nothing on disk is tested.
struct InstalledApp {
    std::string version;                     // DisplayVersion as stored; "" when absent
    std::optional<std::string> program;      // from DisplayIcon; always ends in ".exe"
    std::optional<std::string> uninstaller;  // from UninstallString; only beside the program

    bool operator==(const InstalledApp&) const = default;
};

// The entry whose display name begins with the wanted name (both trimmed and
// lower-cased by the full Unicode rules); of several, the highest version, and
// of equal versions the one found last. A blank wanted name matches nothing.
// Never fails: what can't be read is skipped.
std::optional<InstalledApp> find_installed_app(const Registry& registry, std::string_view wanted_name);

// The program file named by a DisplayIcon value: the quoted path, or the text
// before an icon index (",0", ",-101", a bare ","), or the whole text; only a
// path ending in ".exe" counts.
std::optional<std::string> program_from_display_icon(std::string_view display_icon);

// The uninstaller named by an UninstallString value: the quoted path or the
// whole text, when it ends in ".exe", its file name begins with "unins", and
// it lies in the program's folder.
std::optional<std::string> uninstaller_from_uninstall_string(std::string_view uninstall_string,
                                                             const std::optional<std::string>& program);

// The program of the installed app when that file exists (links followed) and
// is not a folder.
std::optional<std::string> installed_program_path(const Registry& registry, std::string_view wanted_name);

// Opens the program of the app with this id (the first entry of `apps` with
// it) with its default action. Fails with "Unknown app.", "Velm can't find the
// program to open. Try reinstalling it." or "Couldn't open it: " and the
// opener's text.
Status open_installed_app(App& app, const Registry& registry, const std::vector<AppEntry>& apps, std::string_view id);

}  // namespace velm
