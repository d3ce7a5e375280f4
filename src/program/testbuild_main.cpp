// The test build of the program: the same program, plus options that
// end-to-end tests set through the environment. Never shipped.

#include <cstdlib>
#include <string>

#include "platform/curl/test_build/test_environment.h"
#include "platform/linux/test_build/environment_hooks.h"
#include "program/program_entry.h"

int main(int argc, char** argv) {
    velm::HostTestOptions options;
    options.hooks = velm::gtk_host::host_test_hooks_from_environment();
    if (const char* many = std::getenv("VELM_TEST_NON_UNIQUE"); many && std::string(many) == "1") {
        options.instances = velm::InstanceRule::AllowMany;
    }
    // WebKitWebDriver starts this program itself; such a run must not hand over to a running copy.
    if (const char* automation = std::getenv("VELM_TEST_AUTOMATION"); automation && std::string(automation) == "1") {
        options.allow_automation = true;
        options.instances = velm::InstanceRule::AllowMany;
    }
    return velm::program::program_main(argc, argv, options,
                                       velm::curl_http_client_factory(velm::curl_options_from_test_environment()));
}
