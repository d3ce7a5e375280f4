// The installed-app lookup over Uninstall entries that installers wrote: a
// wanted name and up to six entries with fuzzed display names, versions and
// paths, spread over the three Uninstall keys.
//
// Property: the answer is the one a plain model gives, with every name
// trimmed and lower-cased by the full Unicode rules (so the lookup's
// shortcut for ASCII names must agree with them): among the entries whose
// display name begins with the wanted name, the highest version, and of equal
// versions the one found last; none for a blank wanted name.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "catalog/installed_apps.h"
#include "catalog/version.h"
#include "common/text.h"
#include "support/memory_registry.h"

namespace {

using velm::InstalledApp;
using velm::RegistryRoot;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

struct UninstallKey {
    RegistryRoot root;
    std::u16string path;
};

// In the order the lookup searches them.
const std::array<UninstallKey, 3> uninstall_keys = {{
    {RegistryRoot::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryRoot::LocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryRoot::LocalMachine, u"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

// A text as the lookup reads it back: through UTF-16, ending at its first NUL.
std::string stored(const std::string& text) {
    const std::string back = velm::utf16_to_utf8(velm::utf8_to_utf16(text));
    return back.substr(0, back.find('\0'));
}

std::string prepare(const std::string& text) { return velm::to_lower_full(velm::trim_white_space(text)); }

struct Entry {
    std::size_t key;
    std::optional<std::string> display_name, version, icon, command;
};

std::optional<std::string> maybe_text(FuzzedDataProvider& provider) {
    if (!provider.ConsumeBool()) return std::nullopt;
    return provider.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string wanted = provider.ConsumeRandomLengthString(32);
    std::vector<Entry> entries;
    for (std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 6); count > 0; --count) {
        Entry entry{provider.ConsumeIntegralInRange<std::size_t>(0, 2), {}, {}, {}, {}};
        entry.display_name = maybe_text(provider);
        entry.version = maybe_text(provider);
        entry.icon = maybe_text(provider);
        entry.command = maybe_text(provider);
        entries.push_back(std::move(entry));
    }

    // Entries are named by their place, so a key lists them in that order.
    velm::testing::MemoryRegistry registry;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::u16string path = uninstall_keys[entry.key].path + u"\\entry" + char16_t(u'0' + i);
        const RegistryRoot root = uninstall_keys[entry.key].root;
        registry.add_key(root, path);
        auto set = [&](std::u16string_view name, const std::optional<std::string>& text) {
            if (text) registry.set_string(root, path, name, velm::utf8_to_utf16(*text));
        };
        set(u"DisplayName", entry.display_name);
        set(u"DisplayVersion", entry.version);
        set(u"DisplayIcon", entry.icon);
        set(u"UninstallString", entry.command);
    }

    // The model: matches in the order the lookup meets them, and the last of
    // those with the highest version.
    std::optional<InstalledApp> expected;
    const std::string prepared_wanted = prepare(wanted);
    if (!prepared_wanted.empty()) {
        for (std::size_t key = 0; key < uninstall_keys.size(); ++key) {
            for (const Entry& entry : entries) {
                if (entry.key != key || !entry.display_name) continue;
                if (!prepare(stored(*entry.display_name)).starts_with(prepared_wanted)) continue;
                InstalledApp app;
                app.version = entry.version ? stored(*entry.version) : "";
                if (entry.icon) app.program = velm::program_from_display_icon(stored(*entry.icon));
                if (entry.command)
                    app.uninstaller = velm::uninstaller_from_uninstall_string(stored(*entry.command), app.program);
                if (!expected || velm::compare_versions(app.version, expected->version) != velm::VersionOrder::Less)
                    expected = std::move(app);
            }
        }
    }
    require(velm::find_installed_app(registry, wanted) == expected, "the lookup answers what the model answers");
    return 0;
}
