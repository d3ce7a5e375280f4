#pragma once

// The hosts that a request may finally reach after redirects, and the test of
// a final URL against them. Pure; callable from any thread.

#include <string_view>

#include "common/build_config.h"

namespace velm {

struct DownloadHosts {
    std::string_view catalogue_site;  // matched exactly
    std::string_view code_host;       // matched exactly
    std::string_view content_domain;  // matched as a suffix after a dot; never alone
};

inline constexpr DownloadHosts download_hosts{
    config::download_host_catalogue,
    config::download_host_code,
    config::download_host_content_domain,
};

// True when the URL begins with "https://" (letter case counts) and its host,
// after any user information and before any port, is one of download_hosts.
// Host names are compared byte for byte.
[[nodiscard]] bool is_allowed_download_url(std::string_view url);

}  // namespace velm
