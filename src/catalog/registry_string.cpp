#include "catalog/registry_string.h"

#include <algorithm>

#include "common/text.h"

namespace velm {

std::optional<std::string> decode_registry_string(const RegistryValue& value) {
    if (value.type != RegistryType::Sz && value.type != RegistryType::ExpandSz && value.type != RegistryType::MultiSz)
        return std::nullopt;
    std::u16string units = utf16_units_of(value.data);
    // A single string ends at its first NUL, as Windows reads it: what follows
    // is never part of the text (a path that reads "doc.pdf" NUL ".exe"
    // must not pass as a program).
    if (value.type != RegistryType::MultiSz) units.resize(std::min(units.size(), units.find(u'\0')));
    std::string text = utf16_to_utf8(units);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.type == RegistryType::MultiSz)
        for (char& c : text)
            if (c == '\0') c = '\n';
    return text;
}

std::optional<std::string> read_registry_string(const RegistryKey& key, std::u16string_view name) {
    auto value = key.query_value(name);
    if (!value.ok()) return std::nullopt;
    return decode_registry_string(value.value());
}

}  // namespace velm
