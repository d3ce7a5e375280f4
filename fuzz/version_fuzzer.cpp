// Splits the input into three version texts and checks that the ordering is a
// total order on them: reflexive, antisymmetric and transitive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/version.h"

namespace {

using velm::VersionOrder;

// Reports the broken property on standard error and aborts, so the fuzzer keeps the input as a
// crashing case.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// The order seen from the other side: Less and Greater swap and Equal stays, which is what
// swapping the arguments of compare_versions must give.
VersionOrder reversed(VersionOrder order) {
    if (order == VersionOrder::Less) return VersionOrder::Greater;
    if (order == VersionOrder::Greater) return VersionOrder::Less;
    return VersionOrder::Equal;
}

// Less or Equal, that is "left <= right".
bool at_most(VersionOrder order) { return order != VersionOrder::Greater; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Texts are separated by NUL bytes; a missing text is the empty one.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view texts[3];
    // Each pass takes the text up to the next NUL. For the bytes "1.0", NUL, "1.1", the texts are
    // "1.0", "1.1" and "". Anything after a third NUL is ignored.
    for (std::string_view& text : texts) {
        const std::size_t end = rest.find('\0');
        text = rest.substr(0, end);
        // With no NUL left, the rest becomes empty, so every later text is the empty one.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto& [a, b, c] = texts;

    for (std::string_view text : texts) {
        // Holds even for the empty text.
        require(!velm::parse_version(text).core.empty(), "core never empty");
        require(velm::compare_versions(text, text) == VersionOrder::Equal, "reflexive");
    }
    const VersionOrder ab = velm::compare_versions(a, b);
    const VersionOrder bc = velm::compare_versions(b, c);
    const VersionOrder ac = velm::compare_versions(a, c);
    require(velm::compare_versions(b, a) == reversed(ab), "antisymmetric (a, b)");
    require(velm::compare_versions(c, b) == reversed(bc), "antisymmetric (b, c)");
    require(velm::compare_versions(c, a) == reversed(ac), "antisymmetric (a, c)");
    // These four checks cover transitivity of <=, of Equal, and of < with either side strict.
    if (at_most(ab) && at_most(bc)) require(at_most(ac), "transitive a <= b <= c");
    if (ab == VersionOrder::Equal && bc == VersionOrder::Equal) require(ac == VersionOrder::Equal, "Equal transitive");
    if (ab == VersionOrder::Less && at_most(bc)) require(ac == VersionOrder::Less, "strict transitive");
    if (at_most(ab) && bc == VersionOrder::Less) require(ac == VersionOrder::Less, "strict transitive (b, c)");
    return 0;
}
