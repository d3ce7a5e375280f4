#pragma once

// The outcome of one catalogue fetch. Always one of three shapes:
//   live        — catalog present, no notice, no detail
//   offline     — the saved list in catalog, notice "offline", detail
//   unavailable — no catalog, notice "unavailable", detail
// It owns its records; holders copy what they keep.

#include <optional>
#include <string>

#include "catalog/app_list.h"

namespace velm {

struct FetchResult {
    std::optional<Catalog> catalog;
    std::optional<std::string> notice;
    std::optional<std::string> detail;  // present exactly when notice is

    bool operator==(const FetchResult&) const = default;
};

}  // namespace velm
