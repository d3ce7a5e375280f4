#pragma once

// The test of a release URL before anything is downloaded: it must lie under
// one of the allowed prefixes, and stay there. Pure; callable from any thread.

#include <string_view>

namespace velm {

// True when the URL begins with one of the download URL prefixes (bytes
// compared exactly) and no segment of its path is "." or ".." (also written
// with "%2e" in any letter case): such a segment would lead a request out of
// the prefix, to another account on the same host.
[[nodiscard]] bool is_allowed_release_url(std::string_view url);

// True when a segment of the URL's path, after the authority and before any
// "?" or "#", is "." or "..", plain or percent-encoded.
[[nodiscard]] bool has_dot_segment(std::string_view url);

}  // namespace velm
