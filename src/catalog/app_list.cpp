#include "catalog/app_list.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "catalog/json_huge_numbers.h"
#include "common/build_config.h"
#include "common/text.h"

namespace velm {
namespace {

constexpr std::uint64_t max_release_size = 500ull * 1024 * 1024;

const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The number types of the reader tell the written form apart exactly: a token
// without fraction or exponent that fits 64 bits is stored as an integer
// (unsigned when it has no sign), everything else as a float.
std::int64_t schema_value(const nlohmann::json& top) {
    const nlohmann::json* schema = find_member(top, "schema");
    if (schema == nullptr) return -1;
    if (schema->is_number_unsigned()) {
        const auto value = schema->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
        return static_cast<std::int64_t>(value);
    }
    if (schema->is_number_integer()) return schema->get<std::int64_t>();
    return -1;
}

// A non-negative integer without sign, fraction or exponent, else 0. Only an
// unsigned token can carry no sign; "-0" is a signed one and gives 0 anyway.
std::uint64_t size_value(const nlohmann::json& release) {
    const nlohmann::json* size = find_member(release, "size");
    if (size == nullptr || !size->is_number_unsigned()) return 0;
    return size->get<std::uint64_t>();
}

bool has_allowed_prefix(std::string_view url) {
    for (std::string_view prefix : config::download_url_prefixes) {
        if (starts_with(url, prefix)) return true;
    }
    return false;
}

bool is_lower_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'a' && c <= 'f';
        if (!digit && !letter) return false;
    }
    return true;
}

bool starts_with_utf8_bom(std::string_view text) { return starts_with(text, "\xEF\xBB\xBF"); }

}  // namespace

std::string json_str_field(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* member = find_member(value, key);
    if (member == nullptr || !member->is_string()) return {};
    return trim_white_space(member->get_ref<const std::string&>());
}

std::optional<ReleaseInfo> parse_release(const nlohmann::json& value, ReleaseOwner owner) {
    if (json_str_field(value, "kind") != "setup") return std::nullopt;

    ReleaseInfo release;
    release.versionName = json_str_field(value, "versionName");
    release.url = json_str_field(value, "url");
    release.sha256 = to_lower_full(json_str_field(value, "sha256"));
    release.uninstallName = json_str_field(value, "uninstallName");
    release.size = size_value(value);

    if (release.versionName.empty()) return std::nullopt;
    if (!has_allowed_prefix(release.url)) return std::nullopt;
    if (!is_lower_hex_digest(release.sha256)) return std::nullopt;
    if (release.size < 1 || release.size > max_release_size) return std::nullopt;
    if (owner == ReleaseOwner::App && release.uninstallName.empty()) return std::nullopt;

    std::string notes = json_str_field(value, "notes");
    if (!notes.empty()) release.notes = std::move(notes);
    release.date = json_str_field(value, "date");
    return release;
}

std::optional<AppEntry> parse_app_entry(const nlohmann::json& value) {
    AppEntry entry;
    entry.id = json_str_field(value, "id");
    entry.name = json_str_field(value, "name");
    if (entry.id.empty() || entry.name.empty()) return std::nullopt;

    const nlohmann::json* releases = find_member(value, "releases");
    const nlohmann::json* windows = releases == nullptr ? nullptr : find_member(*releases, "windows");
    if (windows == nullptr) return std::nullopt;
    std::optional<ReleaseInfo> release = parse_release(*windows, ReleaseOwner::App);
    if (!release) return std::nullopt;
    entry.release = std::move(*release);

    entry.page = json_str_field(value, "page");
    if (!starts_with(entry.page, "https://")) entry.page.clear();

    const nlohmann::json* channel = find_member(value, "channel");
    entry.channel = channel != nullptr && channel->is_string() ? channel->get<std::string>() : "stable";

    entry.summary = json_str_field(value, "summary");
    return entry;
}

ParsedCatalog parse_catalog(std::string_view text) {
    // The reader would skip a byte-order mark silently; the format has none.
    if (starts_with_utf8_bom(text)) return CatalogError{CatalogError::Kind::NotJson};
    // The reader ends its input at a NUL byte and would ignore whatever follows;
    // JSON has no place for one, in a string or out of it.
    if (text.find('\0') != std::string_view::npos) return CatalogError{CatalogError::Kind::NotJson};

    // Without exceptions: a syntax error, or anything but JSON white space after
    // the value, gives a discarded value. Later duplicate keys overwrite earlier ones.
    nlohmann::json top = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (top.is_discarded()) {
        // A number beyond the double range is valid JSON that the reader
        // refuses; read the text again with a number of the same meaning.
        if (auto replaced = with_huge_numbers_replaced(text))
            top = nlohmann::json::parse(*replaced, nullptr, /*allow_exceptions=*/false);
        if (top.is_discarded()) return CatalogError{CatalogError::Kind::NotJson};
    }

    const std::int64_t schema = schema_value(top);
    if (schema != 1) return CatalogError{CatalogError::Kind::WrongSchema, schema};

    const nlohmann::json* apps = find_member(top, "apps");
    if (apps == nullptr || !apps->is_array()) return CatalogError{CatalogError::Kind::NoApps};

    Catalog catalog;
    catalog.generated = json_str_field(top, "generated");
    catalog.apps.reserve(apps->size());
    for (const nlohmann::json& element : *apps) {
        if (std::optional<AppEntry> entry = parse_app_entry(element)) catalog.apps.push_back(std::move(*entry));
    }

    const nlohmann::json* velm = find_member(top, "velm");
    const nlohmann::json* windows = velm == nullptr ? nullptr : find_member(*velm, "windows");
    if (windows != nullptr) catalog.velm = parse_release(*windows, ReleaseOwner::Velm);
    return catalog;
}

}  // namespace velm
