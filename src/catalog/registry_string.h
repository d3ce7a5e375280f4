#pragma once

// String values of the registry as the installed-app lookup reads them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace velm {

// The text of a string value: REG_SZ, REG_EXPAND_SZ (not expanded) or
// REG_MULTI_SZ, decoded from UTF-16LE (an unpaired surrogate becomes U+FFFD,
// an odd last byte is dropped). REG_SZ and REG_EXPAND_SZ end at their first
// NUL; for REG_MULTI_SZ every NUL at the end is removed and every other one
// turned into a line feed. Nothing for any other type.
std::optional<std::string> decode_registry_string(const RegistryValue& value);

// The value's text, or nothing when it is absent, can't be read, or is not a string.
std::optional<std::string> read_registry_string(const RegistryKey& key, std::u16string_view name);

}  // namespace velm
