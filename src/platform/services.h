#pragma once

// The seams that the program's background work reaches besides the App
// handle: the registry, the HTTPS client, the way to bring up the main window
// (the window rule lives above the background work, so it is handed down
// here), the data folder, the sleep of the waiting threads, and the run's
// own state. Made once
// at start-up; copies share the same registry and the same run state. Tests
// put an in-memory registry, a client bound to a loopback server and a
// recording sleep here, and get a run state of their own with each Services.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/run_state.h"
#include "platform/app_handle.h"
#include "platform/http_client.h"
#include "platform/registry.h"

namespace velm {

// Blocks the calling thread for the duration. The update timer, the toast's
// pause after its show and the self-update's pause before its exit wait through it.
using SleepFor = std::function<void(std::chrono::nanoseconds)>;

inline void sleep_on_system_clock(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

struct Services {
    std::shared_ptr<Registry> registry;
    HttpClientFactory http;
    // Shows, un-minimises and focuses the main window, or creates it. Main
    // thread only: callers elsewhere post it with App::post_to_main.
    std::function<void(const AppHandle&)> show_main_window;
    // The program's data folder, worked out once at start-up.
    std::filesystem::path data_dir;
    SleepFor sleep_for = sleep_on_system_clock;
    std::shared_ptr<RunState> run = std::make_shared<RunState>();
};

}  // namespace velm
