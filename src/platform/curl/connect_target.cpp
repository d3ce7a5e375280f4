#include "platform/curl/connect_target.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <charconv>
#include <memory>
#include <optional>

#include "common/text.h"

namespace velm::curl_detail {
namespace {

std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::optional<long> port_number(std::string_view text) {
    long port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

// One host field of an entry, up to the ':' after it: a name, or an IPv6
// address in brackets. Takes it off the front of `rest`; nothing when the
// entry is malformed.
std::optional<std::string_view> take_host_field(std::string_view& rest) {
    std::size_t end = 0;
    if (!rest.empty() && rest.front() == '[') {
        end = rest.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        ++end;
    } else {
        end = rest.find(':');
        if (end == std::string_view::npos) end = rest.size();
    }
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// The replacement an entry gives for `host`:`port`, or nothing when it does
// not match. `host` is written as libcurl matches it, an IPv6 address in brackets.
std::optional<ConnectTarget> apply_entry(std::string_view entry, std::string_view host, long port) {
    std::string_view rest = entry;
    const auto entry_host = take_host_field(rest);
    if (!entry_host || rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (!entry_host->empty() && !equal_ignoring_ascii_case(*entry_host, host)) return std::nullopt;
    const auto port_end = rest.find(':');
    if (port_end == std::string_view::npos) return std::nullopt;
    const std::string_view entry_port = rest.substr(0, port_end);
    if (!entry_port.empty() && port_number(entry_port) != port) return std::nullopt;
    rest.remove_prefix(port_end + 1);

    const auto to_host = take_host_field(rest);
    if (!to_host) return std::nullopt;
    std::optional<long> to_port;
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        rest.remove_prefix(1);
        if (!rest.empty()) {
            to_port = port_number(rest);
            if (!to_port) return std::nullopt;
        }
    }
    // An entry that changes nothing lets the next one be tried, as in libcurl.
    if (to_host->empty() && !to_port) return std::nullopt;
    return ConnectTarget{to_host->empty() ? without_brackets(host) : without_brackets(*to_host),
                         to_port.value_or(port)};
}

}  // namespace

Result<ConnectTarget> connect_target_of(const std::string& url, const std::vector<std::string>& connect_to) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail("couldn't set up the HTTPS client");
    // The flags libcurl itself parses a request's URL with.
    const CURLUcode set =
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (set != CURLUE_OK) return fail(std::string("URL rejected: ") + curl_url_strerror(set));
    char* host_text = nullptr;
    char* port_text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, CURLU_PUNYCODE) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        curl_free(host_text);
        return fail("URL rejected: no host or port");
    }
    const std::string host = host_text;
    const std::optional<long> port = port_number(port_text);
    curl_free(host_text);
    curl_free(port_text);
    if (!port) return fail("URL rejected: no host or port");
    for (const std::string& entry : connect_to) {
        if (auto replaced = apply_entry(entry, host, *port)) return *replaced;
    }
    return ConnectTarget{without_brackets(host), *port};
}

bool is_numeric_address(std::string_view host) {
    const std::string address(host.substr(0, host.find('%')));  // an IPv6 zone follows '%'
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

}  // namespace velm::curl_detail
