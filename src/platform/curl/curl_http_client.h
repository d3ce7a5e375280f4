#pragma once

// The HTTPS client over libcurl: TLS with certificate and host-name checks
// against the system's root certificates, never a proxy (whatever the
// environment says), HTTP/1.1, no cookies, no stored state between calls.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace velm {

// Test seams. The shipped program passes none of them; tests use them to reach
// a local server under the production host names.
struct CurlClientOptions {
    // Entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": a request for
    // HOST:PORT connects there instead, still checking the certificate for HOST.
    std::vector<std::string> connect_to;
    // When set, only this CA file is trusted, instead of the system's roots.
    std::optional<std::filesystem::path> ca_file;
    // When set, replace the time-outs of every request, so tests of stalls
    // and slow connections run quickly.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> read_timeout;
};

std::unique_ptr<HttpClient> make_curl_http_client(CurlClientOptions options = {});

// A factory that makes a new client, with these options, for every call.
HttpClientFactory curl_http_client_factory(CurlClientOptions options = {});

}  // namespace velm
