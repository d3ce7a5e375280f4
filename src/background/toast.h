#pragma once

// Desktop notifications ("toasts") on behalf of the program: makes sure the
// toast icon is in the data folder and the sender is registered, then shows
// the notification; a click brings up the main window. Called on worker
// threads only (update checks, tray launches), never on the main thread.
// A failure to show is written as one line to standard error; nothing is
// answered to the caller.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/registry.h"

namespace velm {

// The sender registration: under the current user, this path followed by the
// program's identifier.
inline constexpr std::u16string_view toast_sender_key_prefix = u"Software\\Classes\\AppUserModelId\\";
inline constexpr std::string_view toast_icon_background = "FF12172B";
// What the desktop stand-in answers for the major version of Windows.
inline constexpr unsigned reported_windows_major_version = 10;

// What a click on a toast does, on the main thread. The shell sits above this
// layer, so it hands in "show the main window" once at start-up; until then a
// click does nothing. Any thread may set or read it.
using ToastClickAction = void (*)(const AppHandle& app);
void set_toast_click_action(ToastClickAction action);

// data_dir joined with "icon.png".
[[nodiscard]] std::filesystem::path toast_icon_path();

void show_toast(const AppHandle& app, Registry& registry, const std::string& title, const std::string& body);

}  // namespace velm
