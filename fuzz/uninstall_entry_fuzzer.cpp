// The values that installers write into their Uninstall entries, read as the
// installed-app lookup reads them: the string decoding of registry data, the
// program derived from DisplayIcon, the uninstaller derived from
// UninstallString, and the file-name and parent-folder split of both paths.
//
// Properties: a decoded value is valid UTF-8 without a NUL at its end (and
// none at all in a multi-string); a derived path is trimmed, is part of the
// value it came from, ends in ".exe", holds no double quote when it came from
// inside quotes, and keeps its meaning when it is quoted again or followed by
// an icon index or arguments; an uninstaller exists only beside a program and
// its file name begins with "unins"; a path splits into a parent, separators
// and a file name without separators.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/installed_apps.h"
#include "catalog/registry_string.h"
#include "catalog/windows_path.h"
#include "common/text.h"
#include "platform/registry.h"

namespace {

using velm::RegistryType;
using velm::RegistryValue;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_trimmed(std::string_view text) { return velm::trim_white_space(text) == text; }

bool ends_with_exe(std::string_view path) { return velm::ends_with(velm::to_lower_ascii(path), ".exe"); }

// Either the registry data as the fuzzer made it, or a text stored as an
// installer would store it (UTF-16LE with one NUL after it).
RegistryValue make_value(FuzzedDataProvider& provider) {
    static const RegistryType types[] = {RegistryType::Sz,     RegistryType::ExpandSz, RegistryType::MultiSz,
                                         RegistryType::Binary, RegistryType::Dword,    RegistryType::None};
    if (provider.ConsumeBool()) {
        RegistryValue value;
        value.type = types[provider.ConsumeIntegralInRange<std::size_t>(0, 5)];
        value.data = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 512));
        return value;
    }
    return velm::sz_value(velm::utf8_to_utf16(provider.ConsumeRandomLengthString(512)));
}

std::optional<std::string> decode(const RegistryValue& value) {
    std::optional<std::string> text = velm::decode_registry_string(value);
    const bool is_string =
        value.type == RegistryType::Sz || value.type == RegistryType::ExpandSz || value.type == RegistryType::MultiSz;
    require(text.has_value() == is_string, "exactly the string types decode");
    if (!text) return text;
    require(velm::is_valid_utf8(*text), "a decoded value is valid UTF-8");
    require(text->empty() || text->back() != '\0', "a decoded value has no NUL at its end");
    if (value.type == RegistryType::MultiSz)
        require(text->find('\0') == std::string::npos, "a decoded multi-string has no NUL left");
    return text;
}

void check_split(std::string_view path) {
    const std::string_view name = velm::windows_file_name(path);
    const std::string_view parent = velm::windows_parent_folder(path);
    require(name.find_first_of("\\/") == std::string_view::npos, "a file name holds no separator");
    require(path.ends_with(name) && path.starts_with(parent), "a path is its parent, then its file name");
    require(parent.size() + name.size() <= path.size(), "parent and file name do not overlap");
    const std::string_view between = path.substr(parent.size(), path.size() - parent.size() - name.size());
    for (char c : between) require(is_separator(c), "only separators stand between parent and file name");
    const bool has_separator = path.find_first_of("\\/") != std::string_view::npos;
    require(has_separator == !(parent.empty() && between.empty()), "a path without separators has no parent");
}

// Where the value's own text is quoted, what came out of the quotes.
bool came_from_quotes(std::string_view value_text) {
    const std::string trimmed = velm::trim_white_space(value_text);
    return !trimmed.empty() && trimmed.front() == '"';
}

void check_program(std::string_view icon, const std::string& program) {
    require(ends_with_exe(program), "a program ends in .exe");
    require(is_trimmed(program), "a program is trimmed");
    require(icon.find(program) != std::string_view::npos, "a program is part of its DisplayIcon");
    if (came_from_quotes(icon)) require(program.find('"') == std::string::npos, "a quoted program holds no quote");
    check_split(program);

    // The same path, quoted or followed by an icon index, names the same program.
    if (program.find('"') == std::string::npos) {
        require(velm::program_from_display_icon("\"" + program + "\",0") == program, "a quoted program stays");
        require(velm::program_from_display_icon(" \"" + program + "\"") == program, "a quoted program stays");
    }
    if (!came_from_quotes(program)) {
        for (const char* index : {",0", ",-101", ","})
            require(velm::program_from_display_icon(program + index) == program, "an icon index is cut off");
    }
}

void check_uninstaller(std::string_view command, const std::optional<std::string>& program,
                       const std::string& uninstaller) {
    require(program.has_value(), "an uninstaller exists only with a program");
    require(ends_with_exe(uninstaller), "an uninstaller ends in .exe");
    require(is_trimmed(uninstaller), "an uninstaller is trimmed");
    require(command.find(uninstaller) != std::string_view::npos, "an uninstaller is part of its UninstallString");
    if (came_from_quotes(command))
        require(uninstaller.find('"') == std::string::npos, "a quoted uninstaller holds no quote");
    require(velm::to_lower_ascii(velm::windows_file_name(uninstaller)).starts_with("unins"),
            "an uninstaller's file name begins with unins");
    require(velm::to_lower_ascii(velm::windows_parent_folder(uninstaller)) ==
                velm::to_lower_ascii(velm::windows_parent_folder(*program)),
            "an uninstaller lies in the program's folder");
    check_split(uninstaller);

    if (uninstaller.find('"') == std::string::npos)
        require(velm::uninstaller_from_uninstall_string("\"" + uninstaller + "\" /SILENT", program) == uninstaller,
                "a quoted uninstaller followed by arguments stays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const RegistryValue icon_value = make_value(provider);
    const RegistryValue command_value = make_value(provider);

    const std::optional<std::string> icon = decode(icon_value);
    const std::optional<std::string> command = decode(command_value);

    std::optional<std::string> program;
    if (icon) {
        check_split(*icon);
        program = velm::program_from_display_icon(*icon);
        if (program) check_program(*icon, *program);
    }
    if (command) {
        check_split(*command);
        const std::optional<std::string> uninstaller = velm::uninstaller_from_uninstall_string(*command, program);
        if (uninstaller) check_uninstaller(*command, program, *uninstaller);
    }
    return 0;
}
