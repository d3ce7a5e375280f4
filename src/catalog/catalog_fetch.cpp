#include "catalog/catalog_fetch.h"

#include <string_view>
#include <variant>
#include <vector>

#include "catalog/data_dir.h"
#include "catalog/download_hosts.h"
#include "common/build_config.h"
#include "common/text.h"

namespace velm {
namespace {

constexpr std::chrono::milliseconds connect_timeout{10'000};
constexpr std::chrono::milliseconds read_timeout{15'000};
constexpr int redirect_limit = 3;
constexpr int supported_schema = 1;

HttpRequest catalogue_request() {
    HttpRequest request;
    request.url = std::string(config::catalogue_url);
    request.headers = {
        {"Cache-Control", "no-cache"},
        {"User-Agent", std::string(config::user_agent)},
    };
    request.connect_timeout = connect_timeout;
    request.read_timeout = read_timeout;
    request.redirect_limit = redirect_limit;
    // No more than is read below is taken from the network.
    request.body_limit = max_app_list_size + 1;
    return request;
}

// Reads until the body ends or `limit` bytes have arrived.
Result<std::string> read_at_most(HttpBodyReader& body, std::size_t limit) {
    std::string text;
    std::vector<char> buffer(64 * 1024);
    while (text.size() < limit) {
        const std::size_t wanted = std::min(buffer.size(), limit - text.size());
        auto got = body.read(std::span<char>(buffer.data(), wanted));
        if (!got) return failure_of(got);
        if (*got == 0) break;
        text.append(buffer.data(), *got);
    }
    return text;
}

// The live list and its text, or why there is none.
struct LiveList {
    Catalog catalog;
    std::string text;
};

Result<LiveList> fetch_live_list(const HttpClientFactory& make_client) {
    std::unique_ptr<HttpClient> client = make_client ? make_client() : nullptr;
    if (!client) return fail("couldn't set up the HTTPS client");
    HttpOutcome outcome = client->get(catalogue_request());
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        if (failure->kind == HttpFailure::Kind::Status)
            return fail(std::string(config::catalogue_host) + " answered " + std::to_string(failure->status));
        return fail(failure->text);
    }
    HttpResponse& response = std::get<HttpResponse>(outcome);
    if (!is_allowed_download_url(response.final_url) || !response.body) return fail("unexpected redirect");

    auto text = read_at_most(*response.body, max_app_list_size + 1);
    response.body.reset();  // done with the connection
    if (!text) return failure_of(text);
    // UTF-8 first: a cut that ends inside a character is reported as such.
    if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    if (text->size() > max_app_list_size) return fail("the app list is too large");

    ParsedCatalog parsed = parse_catalog(*text);
    if (auto* error = std::get_if<CatalogError>(&parsed)) return fail(catalog_error_text(*error));
    return LiveList{std::move(std::get<Catalog>(parsed)), std::move(*text)};
}

// A failed write is ignored: the answer stays live either way. The file's lock
// keeps two saves from overlapping, also those of another copy of the
// program; readers need none (the rename is atomic).
void save_list(const std::filesystem::path& data_dir, std::string_view text) {
    if (!data_dir.is_absolute()) return;
    const std::filesystem::path path = catalog_cache_path(data_dir);
    auto lock = lock_json_file(path);
    if (!lock) return;
    (void)write_json_atomically(path, text);
}

}  // namespace

std::filesystem::path catalog_cache_path(const std::filesystem::path& data_dir) { return data_dir / "apps.json"; }

std::string catalog_error_text(const CatalogError& error) {
    switch (error.kind) {
        case CatalogError::Kind::NotJson: return "The app list isn't valid JSON";
        case CatalogError::Kind::WrongSchema:
            return "The app list uses format " + std::to_string(error.schema) + "; this version of Velm understands " +
                   std::to_string(supported_schema) + ". Update Velm.";
        case CatalogError::Kind::NoApps: return "The app list has no apps";
    }
    return "The app list isn't valid JSON";
}

std::optional<Catalog> load_cached_catalog(const std::filesystem::path& data_dir) {
    if (!data_dir.is_absolute()) return std::nullopt;
    // No list of ours is larger than a fetch accepts.
    auto text = read_json_file(catalog_cache_path(data_dir), max_app_list_size);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    ParsedCatalog parsed = parse_catalog(*text);
    if (auto* catalog = std::get_if<Catalog>(&parsed)) return std::move(*catalog);
    return std::nullopt;
}

FetchResult fetch_catalog(const HttpClientFactory& make_client, const std::filesystem::path& data_dir) {
    auto live = fetch_live_list(make_client);
    if (live) {
        save_list(data_dir, live->text);
        return FetchResult{std::move(live->catalog), std::nullopt, std::nullopt};
    }
    std::string failure = live.error();
    if (std::optional<Catalog> saved = load_cached_catalog(data_dir))
        return FetchResult{std::move(saved), "offline", std::move(failure)};
    return FetchResult{std::nullopt, "unavailable", std::move(failure)};
}

}  // namespace velm
