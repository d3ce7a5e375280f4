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

inline CurlClientOptions loopback_client_options(std::uint16_t port,
                                                 std::chrono::milliseconds timeouts = std::chrono::milliseconds(400)) {
    CurlClientOptions options;
    // An empty host and port match every host and port.
    options.connect_to = {"::127.0.0.1:" + std::to_string(port)};
    options.ca_file = test_ca_file();
    options.read_timeout = timeouts;
    options.connect_timeout = timeouts;
    return options;
}

}  // namespace velm::testing
