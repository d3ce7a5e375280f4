#pragma once

// The Windows registry as the program uses it: open keys under the current
// user's and the machine's root, enumerate subkeys by index, read typed values
// as raw bytes, and set or delete values. On Linux the registry is a set of
// text files (src/platform/regfile/); tests use the in-memory registry in
// tests/support/memory_registry.h.
//
// Names and paths are UTF-16 code units, as the Windows calls take them, so a
// name that is not valid UTF-16 reaches the caller unchanged and the caller
// decides what to do with it. Paths separate keys with "\".
//
// Threading: a Registry may be used from any thread, several at a time. A key
// handle belongs to one thread at a time; it is closed when it is destroyed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace velm {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The Windows error codes that callers tell apart, with the same numbers.
namespace registry_code {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int access_denied = 5;
inline constexpr int invalid_drive = 15;
inline constexpr int bad_net_path = 53;
inline constexpr int bad_net_name = 67;
inline constexpr int invalid_parameter = 87;
inline constexpr int more_data = 234;
inline constexpr int no_more_items = 259;
inline constexpr int registry_corrupt = 1015;
inline constexpr int registry_io_failed = 1016;
inline constexpr int key_deleted = 1018;
}  // namespace registry_code

// A failed registry call: the Windows error code the logic decides on, and the
// text users see ("message (os error N)"). For a failure of the files behind
// the Linux registry the code is registry_io_failed and the text is the file
// system's own, with its errno.
struct RegistryError {
    int code = 0;
    std::string text;

    bool operator==(const RegistryError&) const = default;
};

// The error for a Windows code, with the system's message for it.
RegistryError registry_error(int code);
// The message Windows gives for a registry-related code ("" when unknown).
std::string_view windows_error_message(int code);

// The codes that mean "not found" (file, path, drive, network path, network name).
bool is_not_found_code(int code);

template <class T>
using RegistryResult = Result<T, RegistryError>;
using RegistryStatus = BasicStatus<RegistryError>;

// Value types, with their Windows numbers. Other numbers may occur and are kept.
enum class RegistryType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

struct RegistryValue {
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;  // as stored; strings are UTF-16LE

    bool operator==(const RegistryValue&) const = default;
};

// REG_SZ data for a text: its UTF-16LE code units followed by one NUL.
RegistryValue sz_value(std::u16string_view text);

// The UTF-16LE code units of string data; an odd last byte is dropped.
std::u16string utf16_units_of(const std::vector<std::uint8_t>& data);

// True when every surrogate is part of a pair, as a name must be to become text.
bool is_valid_utf16(std::u16string_view units);

// The rights a key is opened with. A key opened for reading refuses writes.
enum class KeyAccess { Read, SetValue, All };

// One step of a subkey enumeration.
struct SubkeyEnumeration {
    enum class Kind { Entry, NoMoreEntries, Failed };
    Kind kind = Kind::NoMoreEntries;
    std::u16string name;  // Entry: the subkey's name, possibly not valid UTF-16
    RegistryError error;  // Failed

    static SubkeyEnumeration entry(std::u16string name) { return {Kind::Entry, std::move(name), {}}; }
    static SubkeyEnumeration no_more_entries() { return {Kind::NoMoreEntries, {}, {}}; }
    static SubkeyEnumeration failed(RegistryError error) { return {Kind::Failed, {}, std::move(error)}; }
};

class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // The subkey at an index (0 upwards). A name that does not fit in the
    // buffer with its terminating NUL fails with more_data; past the last
    // subkey the answer is NoMoreEntries.
    virtual SubkeyEnumeration enumerate_subkey(std::uint32_t index, std::size_t name_buffer_units) const = 0;

    virtual RegistryResult<std::unique_ptr<RegistryKey>> open_subkey(std::u16string_view name,
                                                                     KeyAccess access) const = 0;

    // The value's type and its data in full; an absent value fails with file_not_found.
    virtual RegistryResult<RegistryValue> query_value(std::u16string_view name) const = 0;

    // Writes replace any earlier data of the value. Needs SetValue or All.
    virtual RegistryStatus set_value(std::u16string_view name, const RegistryValue& value) = 0;
    // An absent value fails with file_not_found. Needs SetValue or All.
    virtual RegistryStatus delete_value(std::u16string_view name) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key; a missing key fails with file_not_found.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::u16string_view path,
                                                                  KeyAccess access) const = 0;
    // Opens a key, creating it and every missing parent first (non-volatile).
    virtual RegistryResult<std::unique_ptr<RegistryKey>> create_key(RegistryRoot root, std::u16string_view path,
                                                                    KeyAccess access) = 0;
};

// Key and value names compare without regard to letter case, as on Windows:
// both sides upper-cased code point by code point (unpaired surrogates kept).
std::u16string fold_registry_name(std::u16string_view name);
bool registry_names_equal(std::u16string_view a, std::u16string_view b);

}  // namespace velm
