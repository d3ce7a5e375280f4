#include "catalog/installed_apps.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "catalog/registry_string.h"
#include "catalog/version.h"
#include "catalog/windows_path.h"
#include "common/text.h"

namespace velm {
namespace {

struct UninstallKey {
    RegistryRoot root;
    std::u16string_view path;
};

// Searched in this order; among equal versions the entry found last wins.
constexpr std::array<UninstallKey, 3> uninstall_keys = {{
    {RegistryRoot::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryRoot::LocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryRoot::LocalMachine, u"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

constexpr std::size_t name_buffer_units = 2048;

// A key whose every further index fails (deleted while it is read, say) would
// never report its end; after this many failures in a row its scan stops.
constexpr int consecutive_failures_ending_a_scan = 256;

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trimmed and lower-cased by the full Unicode rules. ASCII texts, nearly every
// display name, take a shortcut that gives the same bytes: their only
// White_Space characters are tab to carriage return and the blank, and their
// full lower-case mapping is the ASCII one.
std::string prepare_for_match(std::string_view text) {
    if (!is_ascii(text)) return to_lower_full(trim_white_space(text));
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_ascii_white_space(text[begin])) ++begin;
    while (end > begin && is_ascii_white_space(text[end - 1])) --end;
    return to_lower_ascii(text.substr(begin, end - begin));
}

// The text inside a leading double quote, up to the next one or the end.
std::string_view quoted_part(std::string_view text) {
    std::string_view inside = text.substr(1);
    std::size_t close = inside.find('"');
    return close == std::string_view::npos ? inside : inside.substr(0, close);
}

bool ends_with_exe(std::string_view path) { return ends_with(to_lower_ascii(path), ".exe"); }

bool is_icon_index(std::string_view text) {
    std::string trimmed = trim_white_space(text);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    for (char c : rest)
        if (c < '0' || c > '9') return false;
    return true;
}

InstalledApp read_matching_entry(const RegistryKey& entry) {
    InstalledApp app;
    app.version = read_registry_string(entry, u"DisplayVersion").value_or("");
    if (auto icon = read_registry_string(entry, u"DisplayIcon")) app.program = program_from_display_icon(*icon);
    if (auto command = read_registry_string(entry, u"UninstallString"))
        app.uninstaller = uninstaller_from_uninstall_string(*command, app.program);
    return app;
}

void scan_uninstall_key(const RegistryKey& key, const std::string& wanted, std::vector<InstalledApp>& matches) {
    int failures_in_a_row = 0;
    for (std::uint32_t index = 0;; ++index) {
        SubkeyEnumeration step = key.enumerate_subkey(index, name_buffer_units);
        if (step.kind == SubkeyEnumeration::Kind::NoMoreEntries) return;
        if (step.kind == SubkeyEnumeration::Kind::Failed) {
            if (++failures_in_a_row >= consecutive_failures_ending_a_scan) return;
            continue;
        }
        failures_in_a_row = 0;
        if (!is_valid_utf16(step.name)) continue;
        auto entry = key.open_subkey(step.name, KeyAccess::Read);
        if (!entry.ok()) continue;
        auto display_name = read_registry_string(*entry.value(), u"DisplayName");
        if (!display_name) continue;
        if (!starts_with(prepare_for_match(*display_name), wanted)) continue;
        matches.push_back(read_matching_entry(*entry.value()));
    }
}

}  // namespace

std::optional<std::string> program_from_display_icon(std::string_view display_icon) {
    std::string text = trim_white_space(display_icon);
    std::string_view candidate = text;
    if (!text.empty() && text.front() == '"') {
        candidate = quoted_part(text);
    } else if (std::size_t comma = text.rfind(','); comma != std::string::npos) {
        // ",0" or ",-101" is an icon index; after any other comma the text is
        // still part of the path ("C:\Apps\Notes, Inc\notes.exe").
        if (is_icon_index(std::string_view(text).substr(comma + 1)))
            candidate = std::string_view(text).substr(0, comma);
    }
    std::string program = trim_white_space(candidate);
    if (!ends_with_exe(program)) return std::nullopt;
    return program;
}

std::optional<std::string> uninstaller_from_uninstall_string(std::string_view uninstall_string,
                                                             const std::optional<std::string>& program) {
    std::string text = trim_white_space(uninstall_string);
    // Unquoted text is not split at blanks: a command with arguments but no
    // quotes (such as the Windows installer service's) names no uninstaller.
    std::string_view candidate = text;
    if (!text.empty() && text.front() == '"') candidate = quoted_part(text);
    std::string uninstaller = trim_white_space(candidate);
    if (!ends_with_exe(uninstaller)) return std::nullopt;
    if (!starts_with(to_lower_ascii(windows_file_name(uninstaller)), "unins")) return std::nullopt;
    if (!program) return std::nullopt;
    if (to_lower_ascii(windows_parent_folder(uninstaller)) != to_lower_ascii(windows_parent_folder(*program)))
        return std::nullopt;
    return uninstaller;
}

std::optional<InstalledApp> find_installed_app(const Registry& registry, std::string_view wanted_name) {
    std::string wanted = prepare_for_match(wanted_name);
    if (wanted.empty()) return std::nullopt;  // every name begins with the empty text

    std::vector<InstalledApp> matches;
    for (const auto& uninstall_key : uninstall_keys) {
        auto key = registry.open_key(uninstall_key.root, uninstall_key.path, KeyAccess::Read);
        if (!key.ok()) continue;
        scan_uninstall_key(*key.value(), wanted, matches);
    }
    if (matches.empty()) return std::nullopt;

    // The last of a stable ascending sort: the highest version, and of equal
    // versions the one found last. One pass gives the same entry and needs
    // nothing of the ordering beyond each comparison.
    std::size_t best = 0;
    for (std::size_t i = 1; i < matches.size(); ++i)
        if (compare_versions(matches[i].version, matches[best].version) != VersionOrder::Less) best = i;
    return std::move(matches[best]);
}

std::optional<std::string> installed_program_path(const Registry& registry, std::string_view wanted_name) {
    auto installed = find_installed_app(registry, wanted_name);
    if (!installed || !installed->program) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(*installed->program), error)) return std::nullopt;
    return installed->program;
}

Status open_installed_app(App& app, const Registry& registry, const std::vector<AppEntry>& apps, std::string_view id) {
    const AppEntry* entry = nullptr;
    for (const auto& candidate : apps) {
        if (candidate.id == id) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) return fail("Unknown app.");
    auto program = installed_program_path(registry, entry->release.uninstallName);
    if (!program) return fail("Velm can't find the program to open. Try reinstalling it.");
    auto opened = app.open_file_with_default(*program);
    if (!opened.ok()) return fail("Couldn't open it: " + opened.error());
    return {};
}

}  // namespace velm
