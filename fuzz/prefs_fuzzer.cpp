// The prefs.json reader on arbitrary bytes, and the writer against the reader:
// whatever record is read, or built from the input, reads back unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/prefs.h"
#include "common/text.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velm::Prefs read = velm::prefs_from_text(text);
    require(velm::prefs_from_text(velm::prefs_to_text(read)) == read, "a record read reads back after writing");

    // A member holding a number beyond the double range is skipped like any
    // other: it changes nothing (an empty object stays the default record).
    if (text.starts_with("{")) {
        const std::string huge = size % 2 == 0 ? "1e400" : "-" + std::string(390, '7');
        const std::string widened = "{\"zz\":" + huge + "," + std::string(text.substr(1));
        require(velm::prefs_from_text(widened) == read, "a member beyond the double range changes nothing");
    }

    // A record made from the bytes: the writer must produce what the reader
    // gives back, escapes and all; bytes that are not UTF-8 become U+FFFD.
    FuzzedDataProvider provider(data, size);
    velm::Prefs built;
    built.notify = provider.ConsumeBool();
    velm::Prefs expected;
    expected.notify = built.notify;
    while (provider.remaining_bytes() > 0) {
        std::string entry = provider.ConsumeRandomLengthString(64);
        expected.announced.push_back(velm::is_valid_utf8(entry) ? entry
                                                                : velm::utf16_to_utf8(velm::utf8_to_utf16(entry)));
        built.announced.push_back(std::move(entry));
    }
    const std::string written = velm::prefs_to_text(built);
    require(velm::is_valid_utf8(written), "the writer writes UTF-8");
    require(velm::prefs_from_text(written) == expected, "a record built from the input reads back");
    return 0;
}
