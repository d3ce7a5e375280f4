#pragma once

// The app list (apps.json): its records and the pure parser that validates it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velm {

struct ReleaseInfo {
    std::string versionName;
    std::string url;
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size = 0;
    std::string date;
    std::optional<std::string> notes;  // never an empty text
    std::string uninstallName;

    bool operator==(const ReleaseInfo&) const = default;
};

struct AppEntry {
    std::string id;
    std::string name;
    std::string channel;
    std::string summary;
    std::string page;
    ReleaseInfo release;

    bool operator==(const AppEntry&) const = default;
};

struct Catalog {
    std::string generated;
    std::vector<AppEntry> apps;
    std::optional<ReleaseInfo> velm;

    bool operator==(const Catalog&) const = default;
};

// Why a whole list is refused.
struct CatalogError {
    enum class Kind { NotJson, WrongSchema, NoApps };
    Kind kind = Kind::NotJson;
    std::int64_t schema = -1;  // WrongSchema only

    bool operator==(const CatalogError&) const = default;
};

using ParsedCatalog = std::variant<Catalog, CatalogError>;

ParsedCatalog parse_catalog(std::string_view text);
std::optional<AppEntry> parse_app_entry(const nlohmann::json& value);
enum class ReleaseOwner { App, Velm };
std::optional<ReleaseInfo> parse_release(const nlohmann::json& value, ReleaseOwner owner);
std::string json_str_field(const nlohmann::json& value, std::string_view key);

}  // namespace velm
