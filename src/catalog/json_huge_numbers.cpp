/*
 * Rewrites JSON text so that numbers too large for a double become 0.5, leaving every other byte
 * as it is. The scan skips strings and hands each run of number characters to beyond_double_range,
 * which checks the token against the JSON grammar and judges its size, calling from_chars only
 * near the limit.
 */
#include "catalog/json_huge_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace velm {
namespace {

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number (RFC 8259) that no double holds because it is too large.
// Too small a number reads as 0 and is left alone, as the reader takes it.
bool beyond_double_range(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    const std::size_t int_start = i;
    if (i < token.size() && token[i] == '0') ++i;
    else
        while (i < token.size() && is_digit(token[i])) ++i;
    // A token with no integer digits, such as a lone "-", is no number and is left as it is.
    if (i == int_start) return false;
    const std::size_t int_end = i;
    std::size_t frac_start = i, frac_end = i;
    if (i < token.size() && token[i] == '.') {
        frac_start = ++i;
        while (i < token.size() && is_digit(token[i])) ++i;
        if (i == frac_start) return false;
        frac_end = i;
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        const std::size_t exp_start = i;
        for (; i < token.size() && is_digit(token[i]); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);  // saturates
        if (i == exp_start) return false;
        if (negative) exponent = -exponent;
    }
    // Anything after a complete number, as in "012" or "1e5x", makes the token invalid JSON, which
    // is left for the reader to refuse.
    if (i != token.size()) return false;

    // The power of ten of the leading significant digit decides the side.
    const std::string_view integer = token.substr(int_start, int_end - int_start);
    const std::string_view fraction = token.substr(frac_start, frac_end - frac_start);
    long long magnitude = 0;
    if (integer != "0") {
        // For "12.5e300" the integer part has two digits, so the leading digit stands at
        // 10^(2-1+300) = 10^301.
        magnitude = static_cast<long long>(integer.size()) - 1 + exponent;
    } else {
        const std::size_t first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos) return false;  // zero
        // For "0.00312e-5" the first nonzero fraction digit is at index 2, giving 10^(-5-2-1) =
        // 10^-8.
        magnitude = exponent - static_cast<long long>(first) - 1;
    }
    // Below 10^300 every value fits, and beyond 10^310 none does. Only the band between is parsed:
    // "1.7e308" fits there, but "1.8e308" does not.
    if (magnitude < 300) return false;
    if (magnitude > 310) return true;
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc::result_out_of_range || !std::isfinite(value);
}

}  // namespace

std::optional<std::string> with_huge_numbers_replaced(std::string_view json) {
    std::string out;
    bool replaced = false;
    std::size_t copied = 0;  // json[0, copied) is in out or was replaced
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        // Skipping strings keeps digits inside keys and values from being read as numbers. A
        // backslash skips the character after it, so an escaped quote does not end the string.
        if (c == '"') {
            // Skip the string, escapes included.
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < json.size() && is_number_char(json[end])) ++end;
        if (beyond_double_range(json.substr(i, end - i))) {
            // Only the text since the last replacement is copied, and out stays empty until the
            // first huge number is met.
            out.append(json.substr(copied, i - copied));
            out += "0.5";
            copied = end;
            replaced = true;
        }
        i = end;
    }
    if (!replaced) return std::nullopt;
    out.append(json.substr(copied));
    return out;
}

}  // namespace velm
