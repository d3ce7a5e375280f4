#pragma once

// Values fixed when the program is built. Backend and page must agree on them:
// the page's build reads catalogue_host and release_account_label from here
// (page/build-constants.cpp), and the version with the user agent is generated
// from the project's version.

#include <array>
#include <string_view>

#include "common/build_version.h"

namespace velm::config {

inline constexpr std::string_view product_name = "quor Velm";
inline constexpr std::string_view identifier = "app.quor.velm";
inline constexpr std::string_view package_name = "quor-velm";
inline constexpr std::string_view description = "Install, update and open the quor apps";
inline constexpr std::string_view maker = "quor";

inline constexpr std::string_view catalogue_host = "quor.example";
inline constexpr std::string_view catalogue_url = "https://quor.example/apps.json";

// Every release URL must begin with one of these; each ends in "/" so that a
// match names exactly that host, without user information or port.
inline constexpr std::array<std::string_view, 2> download_url_prefixes = {
    "https://quor.example/",
    "https://github.com/quor/",
};

// The hosts a request may finally reach after redirects: two exact names and
// one domain matched as a suffix (".githubusercontent.com").
inline constexpr std::string_view download_host_catalogue = "quor.example";
inline constexpr std::string_view download_host_code = "github.com";
inline constexpr std::string_view download_host_content_domain = "githubusercontent.com";

inline constexpr std::string_view release_account_label = "quor GitHub";

// The page's content security policy: its own files only, no inline scripts,
// inline styles and data: images allowed, and connections only to the two
// forms of the command endpoint (the bridge itself travels as script messages).
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:";

// The id under which the program's own update runs: in the update list, the
// install job and its progress events.
inline constexpr std::string_view velm_id = "__velm__";

}  // namespace velm::config
