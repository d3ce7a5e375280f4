// The test build of the program: the same program, plus the shell's test
// hooks (linked in from src/platform/linux/test_build/) and an HTTPS client
// that end-to-end tests set through the environment. Never shipped.

#include "platform/curl/test_build/test_environment.h"
#include "program/program_entry.h"

int main(int argc, char** argv) {
    return velm::program::program_main(argc, argv,
                                       velm::curl_http_client_factory(velm::curl_options_from_test_environment()));
}
