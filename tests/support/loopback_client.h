#pragma once

// Options that send every request of the libcurl client to one local server,
// whatever host and port the URL names, trusting the test CA. So no test can
// ever look up or reach a real host. For integration tests (they link the
// client); header-only, because the unit tests do not.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/curl/curl_http_client.h"
#include "support/test_certificates.h"

namespace velm::testing {

// Long enough that only a hang reaches it, however loaded the machine (tests
// side by side, under a sanitizer). A test whose subject is a time-out passes
// its own short one.
inline constexpr std::chrono::milliseconds generous_timeout = std::chrono::seconds(10);

inline CurlClientOptions loopback_client_options(std::uint16_t port,
                                                 std::chrono::milliseconds timeouts = generous_timeout) {
    CurlClientOptions options;
    // An empty host and port match every host and port.
    options.connect_to = {"::127.0.0.1:" + std::to_string(port)};
    options.ca_file = test_ca_file();
    options.read_timeout = timeouts;
    options.connect_timeout = timeouts;
    return options;
}

}  // namespace velm::testing
