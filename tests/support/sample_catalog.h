#pragma once

// App lists for tests, as the catalogue site would publish them.

#include <cstddef>
#include <string>

namespace velm::testing {

// A valid list (schema 1) with the apps "notes" and "tasks", or with none.
std::string sample_catalog_text(bool with_apps = true);
// The same list padded with trailing spaces to exactly `size` bytes.
std::string sample_catalog_text_of_size(std::size_t size);

}  // namespace velm::testing
