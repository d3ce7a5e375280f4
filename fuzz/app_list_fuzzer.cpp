// Feeds arbitrary bytes to the app-list parser and checks what it keeps: every
// retained record obeys the rules, and a refusal carries a sound value.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/app_list.h"
#include "common/build_config.h"
#include "common/text.h"

namespace {

// Aborts so the fuzzer records the input that broke a property.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool is_lower_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Text counts as trimmed when trimming leaves it unchanged.
bool is_trimmed(std::string_view text) { return velm::trim_white_space(text) == text; }

void check_release(const velm::ReleaseInfo& release, velm::ReleaseOwner owner) {
    require(!release.versionName.empty() && is_trimmed(release.versionName), "versionName non-empty and trimmed");
    bool allowed = false;
    for (std::string_view prefix : velm::config::download_url_prefixes) allowed |= release.url.starts_with(prefix);
    require(allowed, "url under an allowed prefix");
    require(is_lower_hex_digest(release.sha256), "sha256 is 64 lower-case hex digits");
    // 524,288,000 bytes is 500 MiB.
    require(release.size >= 1 && release.size <= 524288000, "size within bounds");
    require(!release.notes || (!release.notes->empty() && is_trimmed(*release.notes)), "notes never empty");
    require(is_trimmed(release.date) && is_trimmed(release.uninstallName), "date and uninstallName trimmed");
    // Only an app's release must name its uninstall entry; the velm release may leave it empty.
    if (owner == velm::ReleaseOwner::App) require(!release.uninstallName.empty(), "an app names its uninstall entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velm::ParsedCatalog parsed = velm::parse_catalog(text);
    // Two parses of the same bytes must compare equal, error or catalogue alike.
    require(parsed == velm::parse_catalog(text), "parsing is deterministic");

    // A member holding a number beyond the double range is valid JSON that no
    // rule reads: it changes nothing (an object with no member left is no
    // longer JSON with the comma, so that one is passed over).
    if (text.starts_with("{") && text.substr(1).find_first_not_of(" \t\r\n") != std::string_view::npos &&
        text[text.find_first_not_of(" \t\r\n", 1)] != '}') {
        // Reached only when the text opens with "{" and the first non-blank after it isn't "}".
        // Even sizes add 1e400, and odd sizes add a 391-character negative integer. For
        // "{\"schema\":1}" the widened text is "{\"zz\":1e400,\"schema\":1}".
        const std::string huge = size % 2 == 0 ? "1e400" : "-" + std::string(390, '7');
        const std::string widened = "{\"zz\":" + huge + "," + std::string(text.substr(1));
        require(velm::parse_catalog(widened) == parsed, "a member beyond the double range changes nothing");
    }

    // A refusal ends the checks here. A WrongSchema error must carry a schema other than 1, and
    // every other kind must carry -1.
    if (const auto* error = std::get_if<velm::CatalogError>(&parsed)) {
        if (error->kind == velm::CatalogError::Kind::WrongSchema) require(error->schema != 1, "schema 1 is accepted");
        else require(error->schema == -1, "only WrongSchema carries a value");
        return 0;
    }
    // Everything from here on holds only for an accepted list.
    require(!text.starts_with("\xEF\xBB\xBF"), "a byte-order mark is refused");
    require(velm::is_valid_utf8(text), "an accepted list is UTF-8");

    const auto& catalog = std::get<velm::Catalog>(parsed);
    require(is_trimmed(catalog.generated), "generated is trimmed");
    for (const velm::AppEntry& app : catalog.apps) {
        require(!app.id.empty() && !app.name.empty(), "id and name non-empty");
        require(is_trimmed(app.id) && is_trimmed(app.name) && is_trimmed(app.summary), "text members trimmed");
        require(app.page.empty() || app.page.starts_with("https://"), "page empty or https");
        check_release(app.release, velm::ReleaseOwner::App);
    }
    // The velm release is optional; when present, it is held to the same rules as an app's
    // release, apart from the uninstall name.
    if (catalog.velm) check_release(*catalog.velm, velm::ReleaseOwner::Velm);
    return 0;
}
