// The reader of a page's message text on arbitrary bytes.
//
// Properties: a text it reads is within the size bound and holds a command and
// an object of arguments; the call, written back as a message, reads back the
// same; and the same text one level below the bound's limit of nesting under
// a call's arguments is refused, however it is nested itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/page_message_text.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto call = velm::read_page_message(text)) {
        require(text.size() <= velm::max_page_message_bytes, "a text read is within the size bound");
        require(call->args.is_object(), "the arguments are an object");
        const nlohmann::json message = {{"cmd", call->command}, {"args", call->args}};
        const auto again = velm::read_page_message(message.dump());
        require(again && again->command == call->command && again->args == call->args,
                "the call written back reads back the same");
    }

    // Under a call's arguments, nested as deep as the bound allows for
    // anything at all: any value that itself nests is one level too many.
    const std::size_t levels = velm::max_page_message_depth - 2;
    const std::string wrapped =
        R"({"cmd":"x","args":{"d":)" + std::string(levels, '[') + std::string(text) + std::string(levels, ']') + "}}";
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array()))
        require(!velm::read_page_message(wrapped), "a value nested beyond the bound is refused");
    return 0;
}
