#pragma once

// The JSON text with which the page receives the catalogue view: compact (no
// white space between tokens), keys in a fixed order, every key present, null
// for what is absent.

#include <string>

#include "catalogue/catalog_view.h"

namespace velm {

std::string serialize_catalog_view(CatalogView view);

// Appends "release":{...} (key, colon, release object) to `out`.
void serialize_release_entry(std::string& out, const ReleaseInfo& release);

}  // namespace velm
