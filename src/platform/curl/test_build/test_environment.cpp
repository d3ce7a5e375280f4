/*
 * Fills CurlClientOptions from the test environment variables: connect-to entries split at commas,
 * a CA file only when one is named, and time-outs through milliseconds_from.
 */
#include "platform/curl/test_build/test_environment.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velm {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::chrono::milliseconds> milliseconds_from(const char* name) {
    const std::string text = environment(name);
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Only a whole positive decimal counts: "250" gives 250 ms, while "250ms", "0", "-5", "", or a
    // number too large for long long gives nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count <= 0) return std::nullopt;
    return std::chrono::milliseconds(count);
}

}  // namespace

CurlClientOptions curl_options_from_test_environment() {
    CurlClientOptions options;
    const std::string connect_to = environment("VELM_TEST_CONNECT_TO");
    std::string_view entries = connect_to;
    while (!entries.empty()) {
        // Empty entries are skipped, so "a,,b," yields "a" and "b".
        const auto comma = entries.find(',');
        const std::string_view entry = entries.substr(0, comma);
        if (!entry.empty()) options.connect_to.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        entries.remove_prefix(comma + 1);
    }
    if (const std::string ca_file = environment("VELM_TEST_CA_FILE"); !ca_file.empty()) options.ca_file = ca_file;
    options.connect_timeout = milliseconds_from("VELM_TEST_CONNECT_TIMEOUT_MS");
    options.read_timeout = milliseconds_from("VELM_TEST_READ_TIMEOUT_MS");
    return options;
}

}  // namespace velm
