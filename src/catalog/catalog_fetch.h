#pragma once

// Getting the app list from the catalogue site, with the saved copy
// (apps.json in the data folder) as the fallback.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "catalog/app_list.h"
#include "catalog/fetch_result.h"
#include "platform/http_client.h"

namespace velm {

// The longest app list accepted; one byte more is read to tell it is longer.
inline constexpr std::size_t max_app_list_size = 1'048'576;

// Fetches, validates and saves the list; on any failure answers the saved
// list ("offline") or none ("unavailable"), with the failure as detail.
// Never fails. Blocks for the whole exchange: call it on a worker thread.
// Each call makes its own client with `make_client`; calls may overlap.
[[nodiscard]] FetchResult fetch_catalog(const HttpClientFactory& make_client, const std::filesystem::path& data_dir);

// The saved list, or nothing when it is missing, unreadable, not UTF-8 or
// refused. No network; nothing reported.
[[nodiscard]] std::optional<Catalog> load_cached_catalog(const std::filesystem::path& data_dir);

// apps.json in the data folder that start-up worked out.
[[nodiscard]] std::filesystem::path catalog_cache_path(const std::filesystem::path& data_dir);

// What the user reads when a whole list is refused.
[[nodiscard]] std::string catalog_error_text(const CatalogError& error);

}  // namespace velm
