/*
 * Checks a final download URL by slicing its host out of the text and matching it against
 * download_hosts.
 */
#include "catalog/download_hosts.h"

namespace velm {

bool is_allowed_download_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    std::string_view authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::string_view host = authority.substr(0, authority.find(':'));

    if (host == download_hosts.catalogue_site || host == download_hosts.code_host) return true;
    const std::string_view domain = download_hosts.content_domain;
    // The byte before the suffix must be a dot, so a host that merely ends in the domain's letters
    // fails.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace velm
