/*
 * Helpers shared by the registry interface: the texts and error values for Windows error codes,
 * the set of codes meaning "not found", conversion between text and UTF-16LE value data, a
 * surrogate-pair check, and the case-insensitive comparison of key and value names. Names are
 * folded to upper case one code point at a time with ICU's u_toupper; fold_registry_name gives the
 * map keys the registry tree indexes children by, and registry_names_equal is the comparison it
 * uses when scanning values and paths.
 */
#include "platform/registry.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace velm {

std::string_view windows_error_message(int code) {
    // Codes without a case here give an empty text, which registry_error replaces.
    switch (code) {
        case registry_code::file_not_found: return "The system cannot find the file specified.";
        case registry_code::path_not_found: return "The system cannot find the path specified.";
        case registry_code::access_denied: return "Access is denied.";
        case registry_code::invalid_drive: return "The system cannot find the drive specified.";
        case registry_code::bad_net_path: return "The network path was not found.";
        case registry_code::bad_net_name: return "The network name cannot be found.";
        case registry_code::invalid_parameter: return "The parameter is incorrect.";
        case registry_code::more_data: return "More data is available.";
        case registry_code::no_more_items: return "No more data is available.";
        case registry_code::registry_corrupt:
            return "The registry is corrupted. The structure of one of the files containing registry data is "
                   "corrupted, or the system's memory image of the file is corrupted, or the file could not be "
                   "recovered because the alternate copy or log was absent or corrupted.";
        case registry_code::registry_io_failed:
            return "An I/O operation initiated by the registry failed unrecoverably. The registry could not read "
                   "in, or write out, or flush, one of the files that contain the system's image of the registry.";
        case registry_code::key_deleted:
            return "Illegal operation attempted on a registry key that has been marked for deletion.";
        default: return "";
    }
}

// Code 5 gives "Access is denied. (os error 5)"; an unlisted code such as 42 gives "Unknown error
// (os error 42)".
RegistryError registry_error(int code) {
    std::string_view message = windows_error_message(code);
    std::string text(message.empty() ? std::string_view("Unknown error") : message);
    text += " (os error " + std::to_string(code) + ")";
    return RegistryError{code, std::move(text)};
}

bool is_not_found_code(int code) {
    // access_denied and the registry failure codes are not counted among the not-found codes.
    return code == registry_code::file_not_found || code == registry_code::path_not_found ||
           code == registry_code::invalid_drive || code == registry_code::bad_net_path ||
           code == registry_code::bad_net_name;
}

// Each unit is stored low byte first, then one two-byte NUL: u"hi" becomes 68 00 69 00 00 00, that
// is 2 * (n + 1) bytes, which the reserve matches.
RegistryValue sz_value(std::u16string_view text) {
    RegistryValue value{RegistryType::Sz, {}};
    value.data.reserve((text.size() + 1) * 2);
    for (char16_t unit : text) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

// Byte pairs are read low byte first: 41 00 42 gives u"A", because the loop needs both bytes of a
// pair and so ignores the odd last byte.
std::u16string utf16_units_of(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return units;
}

bool is_valid_utf16(std::u16string_view units) {
    // A unit from D800 to DBFF must be followed at once by one from DC00 to DFFF, and the pair is
    // skipped as one; a DC00 to DFFF unit on its own fails. An empty name is valid.
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::u16string fold_registry_name(std::u16string_view name) {
    std::u16string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t unit = name[i];
        // Below 0x80 only a to z change, by subtracting 32, so ASCII needs no ICU call.
        if (unit < 0x80) {
            folded.push_back(unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit);
            continue;
        }
        char32_t code_point = unit;
        bool pair =
            unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
        // A pair is combined into one code point: D801 DC00 gives 0x10000 + (1 << 10) + 0 =
        // 0x10400.
        if (pair) code_point = 0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00);
        else if (unit >= 0xD800 && unit <= 0xDFFF) {
            folded.push_back(unit);  // an unpaired surrogate stays as it is
            continue;
        }
        // u_toupper maps one code point to one, so each input code point yields one output code
        // point; a result of 0x10000 or more is written back as a surrogate pair.
        auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(code_point)));
        if (upper >= 0x10000) {
            folded.push_back(static_cast<char16_t>(0xD800 + ((upper - 0x10000) >> 10)));
            folded.push_back(static_cast<char16_t>(0xDC00 + ((upper - 0x10000) & 0x3FF)));
        } else {
            folded.push_back(static_cast<char16_t>(upper));
        }
        // The low surrogate has been used with the high one, so it is skipped.
        if (pair) ++i;
    }
    return folded;
}

bool registry_names_equal(std::u16string_view a, std::u16string_view b) {
    // Most names are ASCII: compare those units directly and fold only from
    // the first unit that is not. Folding never maps a unit to nothing, so
    // equal ASCII beginnings of different lengths are different names.
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        char16_t x = a[i], y = b[i];
        // Once either side holds a non-ASCII unit, only the remaining parts are folded and
        // compared, since the units before them already matched without letter case.
        if (x >= 0x80 || y >= 0x80) return fold_registry_name(a.substr(i)) == fold_registry_name(b.substr(i));
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    // Every common unit matched, so the names are equal only when neither has units left over.
    return a.size() == b.size();
}

}  // namespace velm
