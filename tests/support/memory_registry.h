#pragma once

// A registry in memory for the logic's tests, with faults to inject: an index
// whose enumeration fails, keys that can't be opened, values that can't be
// read, writes that fail. Names may be any UTF-16, valid or not, so a test can
// plant a name that doesn't decode. Keys are live views: a change made after a
// key was opened shows through it. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velm::testing {

class MemoryRegistry : public Registry {
public:
    MemoryRegistry();

    RegistryResult<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::u16string_view path,
                                                          KeyAccess access) const override;
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(RegistryRoot root, std::u16string_view path,
                                                            KeyAccess access) override;

    // Building the registry (paths with "\", created with their parents).
    void add_key(RegistryRoot root, std::u16string_view path);
    void set(RegistryRoot root, std::u16string_view path, std::u16string_view name, RegistryValue value);
    void set_string(RegistryRoot root, std::u16string_view path, std::u16string_view name, std::u16string_view text);

    // Faults. Codes are Windows error codes (registry_code).
    // Enumerating the key at this index fails; the other indexes are unchanged.
    void fail_enumeration_at(RegistryRoot root, std::u16string_view path, std::uint32_t index, int code);
    // Every index from this one on fails, forever (a key deleted while it is read).
    void fail_enumeration_from(RegistryRoot root, std::u16string_view path, std::uint32_t index, int code);
    // Opening this key fails, whether from its root or from its parent.
    void fail_open(RegistryRoot root, std::u16string_view path, int code);
    void fail_query(RegistryRoot root, std::u16string_view path, std::u16string_view name, int code);
    // Setting or deleting a value of this key fails.
    void fail_writes(RegistryRoot root, std::u16string_view path, int code);
    // Creating this key fails.
    void fail_create(RegistryRoot root, std::u16string_view path, int code);

    // What the registry holds now.
    bool has_key(RegistryRoot root, std::u16string_view path) const;
    std::optional<RegistryValue> value(RegistryRoot root, std::u16string_view path, std::u16string_view name) const;
    // How many keys were opened or created from a root so far.
    int root_opens() const;

    struct Node;
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace velm::testing
