#pragma once

// Where libcurl connects for a URL: the URL's own host and port, or what the
// first matching connect-to entry puts in their place, by libcurl's own rules.
// That is the name the transfer looks up before libcurl needs it.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velm::curl_detail {

struct ConnectTarget {
    std::string host;  // a name (non-ASCII ones in punycode) or a numeric address, without brackets
    long port = 0;
};

// `connect_to` holds entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; an
// empty HOST or PORT matches any, an empty CONNECT-TO-HOST or -PORT keeps the
// URL's. Fails on a URL that libcurl would refuse.
Result<ConnectTarget> connect_target_of(const std::string& url, const std::vector<std::string>& connect_to);

// True for an IPv4 or IPv6 address written as numbers: nothing to look up.
bool is_numeric_address(std::string_view host);

}  // namespace velm::curl_detail
