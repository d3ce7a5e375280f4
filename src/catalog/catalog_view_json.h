#pragma once

// The catalogue view in the form the bridge hands to the page: a JSON tree
// whose members keep a fixed order, every key present, null for what is
// absent. The bridge writes it compactly, with U+FFFD for bytes that are not
// UTF-8, as it writes every answer.

#include <nlohmann/json.hpp>

#include "catalog/catalog_view.h"

namespace velm {

[[nodiscard]] nlohmann::ordered_json catalog_view_json(const CatalogView& view);

}  // namespace velm
