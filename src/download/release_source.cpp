/*
 * Checks a release URL against the configured prefixes and rejects one whose path holds a dot
 * segment; has_dot_segment drops the scheme, query and fragment, then walks the path slash by
 * slash, asking dots_only how many dots each segment holds.
 */
#include "download/release_source.h"

#include "common/build_config.h"

namespace velm {
namespace {

// Counts the dots of a segment made of dots alone ("." or "%2e", any case);
// answers 0 as soon as anything else shows.
std::size_t dots_only(std::string_view segment) {
    std::size_t dots = 0;
    while (!segment.empty()) {
        if (segment.front() == '.') {
            segment.remove_prefix(1);
        } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
                   (segment[2] == 'e' || segment[2] == 'E')) {
            segment.remove_prefix(3);
        } else {
            return 0;
        }
        ++dots;
    }
    return dots;
}

}  // namespace

bool has_dot_segment(std::string_view url) {
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos)
        url.remove_prefix(scheme_end + 3);
    url = url.substr(0, url.find_first_of("?#"));
    const auto path_start = url.find('/');
    if (path_start == std::string_view::npos) return false;
    std::string_view path = url.substr(path_start + 1);
    while (true) {
        const auto end = path.find('/');
        const std::size_t dots = dots_only(path.substr(0, end));
        // Only one or two dots count: "..." is an ordinary name, and an empty segment from "//"
        // gives 0. Example: "h/a/%2E%2e/b" gives 0 for "a", then 2 for "%2E%2e", so true.
        if (dots == 1 || dots == 2) return true;
        if (end == std::string_view::npos) return false;
        path.remove_prefix(end + 1);
    }
}

bool is_allowed_release_url(std::string_view url) {
    for (const std::string_view prefix : config::download_url_prefixes) {
        if (url.starts_with(prefix)) return !has_dot_segment(url);
    }
    return false;
}

}  // namespace velm
