/*
 * Parses version texts leniently into a numeric core and a list of pre-release identifiers, and
 * orders two of them. parse_version trims the text, strips every leading "v" or "V", drops build
 * metadata after "+", splits at the first "-", reads the dot-separated core with parse_core and
 * walks the pre-release with PreReleasePieces. compare_versions compares the cores with missing
 * parts counted as 0. It then ranks a release above a pre-release and compares identifiers in
 * turn, numbers below texts.
 */
#include "catalog/version.h"

#include <algorithm>
#include <limits>

#include "common/text.h"

namespace velm {
namespace {

// One or more ASCII digits whose value fits 64 bits unsigned; anything else is nothing.
std::optional<std::uint64_t> read_unsigned(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit fits only when value <= (max - digit) / 10 in integer division;
        // checking before multiplying keeps it from wrapping, so a text too large for 64 bits
        // gives nothing.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::uint64_t> parse_core(std::string_view core) {
    std::vector<std::uint64_t> numbers;
    while (true) {
        const std::size_t dot = core.find('.');
        const std::string part = trim_white_space(core.substr(0, dot));
        // An empty, non-numeric or too-large part counts as 0 after trimming, so "1.x" parses as
        // {1, 0} and " 2 " as 2.
        numbers.push_back(read_unsigned(part).value_or(0));
        // The part is pushed before the dot test, so an empty text gives {0} and "1." gives {1,
        // 0}: the core is never empty.
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    return numbers;
}

template <class T>
VersionOrder order_of(const T& a, const T& b) {
    if (a < b) return VersionOrder::Less;
    if (b < a) return VersionOrder::Greater;
    return VersionOrder::Equal;
}

VersionOrder compare_idents(const PreIdent& a, const PreIdent& b) {
    const auto* a_number = std::get_if<std::uint64_t>(&a);
    const auto* b_number = std::get_if<std::uint64_t>(&b);
    if (a_number && b_number) return order_of(*a_number, *b_number);
    // A numeric identifier ranks below any text one, so "1.0-2" is older than "1.0-alpha".
    if (a_number) return VersionOrder::Less;
    if (b_number) return VersionOrder::Greater;
    // string_view compares bytes as unsigned, a prefix ranking lower.
    return order_of(std::string_view(std::get<std::string>(a)), std::string_view(std::get<std::string>(b)));
}

}  // namespace

PreReleasePieces::PreReleasePieces(std::string_view pre_release) : rest_(pre_release), done_(false) {}

std::optional<PreIdent> PreReleasePieces::next_prerelease_ident() {
    if (done_) return std::nullopt;
    const std::size_t dot = rest_.find('.');
    const std::string_view piece = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
        // With no dot left this is the last piece, so the next call answers nothing.
        done_ = true;
    } else {
        rest_.remove_prefix(dot + 1);
    }
    // Leading zeros are accepted ("01" is 1); an empty piece, as in "a..b", becomes an empty text
    // identifier.
    if (std::optional<std::uint64_t> number = read_unsigned(piece)) return PreIdent(*number);
    return PreIdent(to_lower_ascii(piece));
}

ParsedVersion parse_version(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    std::string_view rest = trimmed;
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);

    // Build metadata goes first, so a "+" never reaches the split at "-".
    rest = rest.substr(0, rest.find('+'));

    ParsedVersion parsed;
    const std::size_t hyphen = rest.find('-');
    parsed.core = parse_core(rest.substr(0, hyphen));
    // A hyphen with nothing after it gives no pre-release, so "1.2-" equals the release "1.2".
    if (hyphen != std::string_view::npos && hyphen + 1 < rest.size()) {
        PreReleasePieces pieces(rest.substr(hyphen + 1));
        while (std::optional<PreIdent> ident = pieces.next_prerelease_ident()) parsed.pre.push_back(std::move(*ident));
    }
    return parsed;
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
    const ParsedVersion left = parse_version(a);
    const ParsedVersion right = parse_version(b);

    const std::size_t core_length = std::max(left.core.size(), right.core.size());
    for (std::size_t i = 0; i < core_length; ++i) {
        const std::uint64_t l = i < left.core.size() ? left.core[i] : 0;
        const std::uint64_t r = i < right.core.size() ? right.core[i] : 0;
        // The first differing part decides numerically: "1.10" is newer than "1.9", and "1.2"
        // equals "1.2.0".
        if (l != r) return order_of(l, r);
    }

    if (left.pre.empty() && right.pre.empty()) return VersionOrder::Equal;
    // A release ranks above any pre-release of the same core.
    if (left.pre.empty()) return VersionOrder::Greater;
    if (right.pre.empty()) return VersionOrder::Less;

    const std::size_t shared = std::min(left.pre.size(), right.pre.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const VersionOrder order = compare_idents(left.pre[i], right.pre[i]);
        if (order != VersionOrder::Equal) return order;
    }
    // All shared identifiers are equal, so the longer list ranks higher: "1.0-alpha" is older than
    // "1.0-alpha.1".
    return order_of(left.pre.size(), right.pre.size());
}

}  // namespace velm
