// The test of the address that a request finally reached against the allowed
// download hosts, and the test of a release URL before its download.
//
// Properties: on any text, an allowed URL begins with "https://", and the
// answer does not change when a path, query or fragment is added or when user
// information is put before the authority. On URLs built from a user part, a
// host and a port, the answer is exactly whether the host is one of the
// allowed hosts or a name under the user-content domain.
// A release URL built from a prefix and path segments is allowed exactly when
// no segment is "." or "..", also written with "%2e" in any case; dots in the
// query or fragment change nothing. On any text, an allowed release URL
// begins with a prefix, and putting a dot segment after the prefix refuses it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/download_hosts.h"
#include "common/build_config.h"
#include "download/release_source.h"

namespace {

using velm::download_hosts;
using velm::is_allowed_download_url;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool is_listed_host(std::string_view host) {
    if (host == download_hosts.catalogue_site || host == download_hosts.code_host) return true;
    // Any name that ends in a dot and the domain, the lone dot before it too.
    return host.ends_with("." + std::string(download_hosts.content_domain));
}

// The characters a host or user part can hold without ending the authority
// or the user part: RFC 3986's unreserved and sub-delims, and "%" of a
// percent escape.
std::string authority_text(FuzzedDataProvider& provider, std::string_view extra) {
    std::string text;
    std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=%";
    allowed += extra;
    for (std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(0, 12); length > 0; --length)
        text.push_back(allowed[provider.ConsumeIntegralInRange<std::size_t>(0, allowed.size() - 1)]);
    return text;
}

// A host: often an allowed one, one under the content domain, or one that
// comes close to them.
std::string make_host(FuzzedDataProvider& provider) {
    const std::string domain(download_hosts.content_domain);
    const std::vector<std::string> hosts = {std::string(download_hosts.catalogue_site),
                                            std::string(download_hosts.code_host),
                                            domain,
                                            "." + domain,
                                            "x." + domain,
                                            "x" + domain,
                                            "quor.example.evil",
                                            ""};
    std::string host = authority_text(provider, "");
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return host;
        case 1: return host + hosts[provider.ConsumeIntegralInRange<std::size_t>(0, hosts.size() - 1)];
        case 2: return hosts[provider.ConsumeIntegralInRange<std::size_t>(0, hosts.size() - 1)] + host;
        default: return hosts[provider.ConsumeIntegralInRange<std::size_t>(0, hosts.size() - 1)];
    }
}

void check_built_url(FuzzedDataProvider& provider) {
    std::string url = "https://";
    if (provider.ConsumeBool()) url += authority_text(provider, ":@") + "@";
    const std::string host = make_host(provider);
    url += host;
    if (provider.ConsumeBool()) url += ":" + std::to_string(provider.ConsumeIntegral<std::uint16_t>());
    static const char* const tails[] = {"", "/", "/apps.json", "?q=1", "#top", "/a@b:c", "/?x=https://quor.example"};
    url += tails[provider.ConsumeIntegralInRange<std::size_t>(0, 6)];
    require(is_allowed_download_url(url) == is_listed_host(host), "a built URL is allowed exactly for a listed host");
}

// One dot written plainly or percent-encoded in either case.
std::string dot(FuzzedDataProvider& provider) {
    static const char* const forms[] = {".", "%2e", "%2E"};
    return forms[provider.ConsumeIntegralInRange<std::size_t>(0, 2)];
}

void check_built_release_url(FuzzedDataProvider& provider) {
    const auto& prefixes = velm::config::download_url_prefixes;
    std::string url(prefixes[provider.ConsumeIntegralInRange<std::size_t>(0, prefixes.size() - 1)]);
    bool has_dot_segment = false;
    for (std::size_t segments = provider.ConsumeIntegralInRange<std::size_t>(0, 5), i = 0; i < segments; ++i) {
        if (i > 0) url += "/";  // the prefix ends with one
        switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:  // "." or ".."
            {
                const std::size_t dots = provider.ConsumeIntegralInRange<std::size_t>(1, 2);
                for (std::size_t i = 0; i < dots; ++i) url += dot(provider);
                has_dot_segment = true;
                break;
            }
            case 1:  // three dots or more: a name
                for (std::size_t i = provider.ConsumeIntegralInRange<std::size_t>(3, 5); i > 0; --i)
                    url += dot(provider);
                break;
            case 2:  // dots beside other characters
                url += dot(provider) + authority_text(provider, "") + "x" + dot(provider) + dot(provider);
                break;
            case 3: url += ""; break;  // an empty segment
            default: url += authority_text(provider, "") + "x"; break;
        }
    }
    static const char* const tails[] = {"", "?back=/../", "#/./", "?a=1#..", "/"};
    url += tails[provider.ConsumeIntegralInRange<std::size_t>(0, 4)];
    require(velm::is_allowed_release_url(url) == !has_dot_segment,
            "a release URL is allowed exactly when no path segment is a dot segment");
}

void check_any_release_url(const std::string& url) {
    if (!velm::is_allowed_release_url(url)) return;
    for (const std::string_view prefix : velm::config::download_url_prefixes) {
        if (!url.starts_with(prefix)) continue;
        const std::string rest = url.substr(prefix.size());
        require(!velm::is_allowed_release_url(std::string(prefix) + "../" + rest),
                "a '..' after the prefix is refused");
        require(!velm::is_allowed_release_url(std::string(prefix) + "%2E%2e/" + rest), "an encoded '..' is refused");
        return;
    }
    require(false, "an allowed release URL begins with a prefix");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    switch (provider.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: check_built_url(provider); return 0;
        case 1: check_built_release_url(provider); return 0;
        default: break;
    }
    const std::string url = provider.ConsumeRemainingBytesAsString();
    check_any_release_url(url);
    const bool allowed = is_allowed_download_url(url);
    if (allowed) require(url.starts_with("https://"), "an allowed URL is an HTTPS URL");
    require(is_allowed_download_url(url + "/x@evil.example") == allowed, "a path does not change the answer");
    require(is_allowed_download_url(url + "?x#y") == allowed, "a query or fragment does not change the answer");
    if (url.starts_with("https://"))
        require(is_allowed_download_url("https://user:pass@" + url.substr(8)) == allowed,
                "user information does not change the answer");
    return 0;
}
