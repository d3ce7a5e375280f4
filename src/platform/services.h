#pragma once

// The seams that the program's background work reaches besides the App
// handle: the registry, the HTTPS client, and the way to bring up the main
// window (the window rule lives above the background work, so it is handed
// down here). Made once at start-up; copies share the same registry. Tests
// put an in-memory registry and a client bound to a loopback server here.

#include <functional>
#include <memory>

#include "platform/app.h"
#include "platform/http_client.h"
#include "platform/registry.h"

namespace velm {

struct Services {
    std::shared_ptr<Registry> registry;
    HttpClientFactory http;
    // Shows, un-minimises and focuses the main window, or creates it. Main
    // thread only: callers elsewhere post it with App::post_to_main.
    std::function<void(const AppHandle&)> show_main_window;
};

}  // namespace velm
