#pragma once

// What the program keeps for the length of one run, besides the page's
// commands' VelmState: one instance per process, made at start-up and handed
// down inside Services, so every copy of the services shares it. Tests make
// their own, so no test sees another's state.
//
// Lifetime: every thread that uses it holds a copy of the services, so it
// lives until the last of them has let go.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/detached_threads.h"
#include "common/turn_line.h"

namespace velm {

struct RunState {
    // Every detached thread of the program: the page's long commands, the
    // update timers, the tray's click and check threads.
    DetachedThreads threads;

    // Names the current update timer: starting a timer increments it and
    // hands the new value to the new thread; switching notifications off and
    // "quit" increment it. A timer whose own value no longer matches ends.
    std::atomic<std::uint64_t> update_timer_generation{0};

    // Held from the look for an existing tray icon to its creation, so that
    // two switches to on in quick succession leave one icon. Its holder waits
    // for the main thread, which takes it only at start-up.
    std::mutex tray_creation;

    // The key of the menu last given to the tray icon, and its lock. A holder
    // waits for the main thread (menu calls), which takes it only in
    // create_tray at start-up.
    std::mutex tray_menu_key_mutex;
    std::string tray_menu_key;

    // The set_notify calls, one at a time in the order they reached
    // dispatch_command; exit requests wait for those under way.
    TurnLine notify_switches;
};

}  // namespace velm
