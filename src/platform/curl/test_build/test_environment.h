#pragma once

// Test seams of the HTTPS client taken from the environment. Only the test
// build of the program links this; the shipped program never reads them.
//
//   VELM_TEST_CONNECT_TO          comma-separated "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
//   VELM_TEST_CA_FILE             the only CA file to trust
//   VELM_TEST_CONNECT_TIMEOUT_MS  replaces every request's connect time-out
//   VELM_TEST_READ_TIMEOUT_MS     replaces every request's read time-out

#ifndef VELM_HTTP_TEST_ENVIRONMENT
#error "Only the test build of the program may read the HTTPS client's test seams."
#endif

#include "platform/curl/curl_http_client.h"

namespace velm {

// Unset or empty variables leave their seam unset; a time-out that is not a
// positive number of milliseconds is ignored.
CurlClientOptions curl_options_from_test_environment();

}  // namespace velm
