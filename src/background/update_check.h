#pragma once

// The update check: which installed apps, and whether the program itself,
// have a newer release in the catalogue; told through the tray tooltip and a
// toast. Blocks the calling thread (a timer or tray check thread) for the
// whole check, network included; never called on the main thread.

#include "platform/app_handle.h"
#include "platform/services.h"

namespace velm {

enum class CheckMode {
    Background,  // the timer's check: silent unless something is new
    Manual,      // asked for from the tray: always answers with a toast
};

void check_for_updates(const AppHandle& app, const Services& services, CheckMode mode);

}  // namespace velm
