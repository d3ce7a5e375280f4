#pragma once

// The process entry shared by the shipped program and its test build.

#include "platform/application.h"
#include "platform/http_client.h"

namespace velm::program {

// Builds the application and runs it; comes back only with the exit status of
// a failed build. Test options and an HTTPS client with test seams are given
// only by the test build's entry.
int program_main(int argc, char** argv, HostTestOptions test_options, HttpClientFactory http);

}  // namespace velm::program
