#pragma once

// The one ordering of version texts behind every "is newer" decision.
// Lenient: never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velm {

// A pre-release identifier: numeric, or text ASCII-lower-cased.
using PreIdent = std::variant<std::uint64_t, std::string>;

struct ParsedVersion {
    std::vector<std::uint64_t> core;  // never empty
    std::vector<PreIdent> pre;

    bool operator==(const ParsedVersion&) const = default;
};

enum class VersionOrder { Less, Equal, Greater };

ParsedVersion parse_version(std::string_view text);
VersionOrder compare_versions(std::string_view a, std::string_view b);

// Walks the dot-separated pieces of a pre-release: answers the next identifier
// and advances `rest`, or nothing at the end.
class PreReleasePieces {
public:
    explicit PreReleasePieces(std::string_view pre_release);
    std::optional<PreIdent> next_prerelease_ident();

private:
    std::string_view rest_;
    bool done_;
};

}  // namespace velm
