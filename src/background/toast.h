#pragma once

// Desktop notifications ("toasts") on behalf of the program: makes sure the
// toast icon is in the data folder and the sender is registered, then shows
// the notification; a click brings up the main window. Called on worker
// threads only (update checks, tray launches), never on the main thread.
// A failure to show is written as one line to standard error; nothing is
// answered to the caller.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "platform/services.h"

namespace velm {

// The sender registration: under the current user, this path followed by the
// program's identifier.
inline constexpr std::u16string_view toast_sender_key_prefix = u"Software\\Classes\\AppUserModelId\\";
inline constexpr std::string_view toast_icon_background = "FF12172B";
// What the desktop stand-in answers for the major version of Windows.
inline constexpr unsigned reported_windows_major_version = 10;
// The calling thread's pause after each show, taken through Services::sleep_for.
inline constexpr std::chrono::milliseconds toast_show_pause{10};

// icon.png in the data folder that start-up worked out.
[[nodiscard]] std::filesystem::path toast_icon_path(const std::filesystem::path& data_dir);

// The sender is registered in services.registry; a click posts
// services.show_main_window to the main thread.
void show_toast(const AppHandle& app, const Services& services, const std::string& title, const std::string& body);

}  // namespace velm
