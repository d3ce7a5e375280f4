#pragma once

// The seams that the program's background work reaches besides the App
// handle: the registry and the HTTPS client. Made once at start-up; copies
// share the same registry. Tests put an in-memory registry and a client bound
// to a loopback server here.

#include <memory>

#include "platform/http_client.h"
#include "platform/registry.h"

namespace velm {

struct Services {
    std::shared_ptr<Registry> registry;
    HttpClientFactory http;
};

}  // namespace velm
