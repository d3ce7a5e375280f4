#pragma once

// The encodings a registry file may come in: UTF-8 as this program writes
// it, UTF-8 with a byte-order mark, and UTF-16LE with its byte-order mark, as
// Registry Editor itself exports. A file is read as its encoding says and
// written back in the same one.

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace velm::regfile {

enum class RegEncoding { Utf8, Utf8WithBom, Utf16le };

struct RegFileText {
    std::string text;  // UTF-8, without a byte-order mark
    RegEncoding encoding = RegEncoding::Utf8;
};

// Fails with the registry's "corrupt" error for UTF-16 that can't be decoded
// whole (an odd number of bytes, an unpaired surrogate), and for a file
// without the UTF-16LE byte-order mark that is not UTF-8 text (UTF-16BE,
// UTF-16 without a byte-order mark, Latin-1, NUL bytes): such a file could
// not be written back as it was, so it is neither read nor written.
RegistryResult<RegFileText> decode_reg_file(std::string_view bytes);

std::string encode_reg_file(std::string_view text, RegEncoding encoding);

}  // namespace velm::regfile
