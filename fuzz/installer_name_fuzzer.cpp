// The file name that a downloaded installer is saved and started under, from
// the release URL that the catalogue names.
//
// Properties: the name is never empty, ".", ".." or a path; it holds only
// ASCII letters, digits, "-", "." and "_", begins with no dot and ends in
// ".exe"; it has one character for each character of the URL's last part
// (less the dots cut off its ends, plus any ".exe" appended); it depends only
// on the last part before any query or fragment; and a name that already
// obeys the rule is kept as it is.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "download/installer_name.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool is_kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The characters of valid UTF-8 text: every byte that is not a continuation byte.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string name = velm::installer_file_name(url);

    require(!name.empty() && name != "." && name != "..", "the name is a file name");
    for (char c : name) require(is_kept(c), "the name holds only letters, digits, -, . and _");
    require(name.front() != '.', "the name begins with no dot");
    require(name.size() >= 5 && velm::to_lower_ascii(name).ends_with(".exe"), "the name ends in .exe");

    const std::string_view path = std::string_view(url).substr(0, url.find_first_of("?#"));
    const std::string_view last_part = path.substr(path.rfind('/') + 1);
    require(velm::installer_file_name(std::string(last_part)) == name, "only the last part counts");
    require(velm::installer_file_name("https://quor.example/a/" + url) == name,
            "folders before the last part don't count");
    require(velm::installer_file_name(url + "?x=/y.exe#z") == name, "a query or fragment doesn't count");
    require(velm::installer_file_name("https://quor.example/" + name) == name, "a name that obeys the rule is kept");

    if (velm::is_valid_utf8(last_part)) {
        const std::size_t characters = character_count(last_part);
        const std::size_t first = last_part.find_first_not_of('.');
        const std::size_t stem = first == std::string_view::npos
                                     ? 0
                                     : characters - first - (last_part.size() - 1 - last_part.find_last_not_of('.'));
        require(name.size() == stem || name.size() == stem + 4 || (stem == 0 && name == "installer.exe"),
                "one character of the name for each of the last part");
    }
    return 0;
}
