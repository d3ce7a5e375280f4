#pragma once

// The process entry shared by the shipped program and its test build.

#include "platform/application.h"
#include "platform/http_client.h"

namespace velm::program {

// Builds the application and runs it; comes back only with the exit status of
// a failed build. An HTTPS client with test seams is given only by the test
// build's entry; the shell's test hooks come with what the test build links.
int program_main(int argc, char** argv, HttpClientFactory http);

}  // namespace velm::program
