#pragma once

// Desktop notifications ("toasts") on behalf of the program: makes sure the
// toast icon is in the data folder and the sender is registered, then shows
// the notification; a click brings up the main window. Called on worker
// threads only (update checks, tray launches), never on the main thread.
// A failure to show is written as one line to standard error; nothing is
// answered to the caller.

#include <string>

#include "platform/app.h"
#include "platform/registry.h"

namespace velm {

void show_toast(const AppHandle& app, Registry& registry, const std::string& title, const std::string& body);

}  // namespace velm
