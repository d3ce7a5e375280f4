#pragma once

// The program's start and the rules of its life: a start with a window or in
// the background, and whether closing the last window ends the process or
// leaves it in the tray. Everything here runs on the main thread.

#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "platform/application.h"
#include "platform/services.h"

namespace velm {

enum class StartMode { Window, Background };

// Background when any argument, the program path included, is exactly "--background".
[[nodiscard]] StartMode start_mode_from(const std::vector<std::string>& arguments);

// Once, when the event loop is ready and before any window exists.
void setup_app(const AppHandle& app, const Services& services, StartMode mode);

// Acts on exit requests only. While set_notify jobs are under way, every
// exit request waits for them: it is refused now and asked again, with the
// same code, once the last of them has ended, so the preferences, the
// startup entry, the tray icon and the timer agree when the rule reads them
// or the process ends. Then a request with a code goes ahead, and the last
// window closing is refused while notifications are on.
void on_run_event(const AppHandle& app, const Services& services, RunEvent& event);

}  // namespace velm
