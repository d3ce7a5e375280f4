/*
 * Turns the text of one page message into a command name and an argument object. It returns
 * nothing when the text is too long, nested too deep, not JSON, or not of the expected shape. A
 * SAX pass with DepthCheck builds nothing and runs first; only text that passes it is parsed into
 * a JSON value.
 */
#include "platform/page_message_text.h"

#include <utility>

namespace velm {
namespace {

// Walks the text without building anything and stops at the first container
// that opens beyond the bound; the parser keeps its own stack, so this never
// recurses however deep the text goes.
class DepthCheck final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse report failure, so malformed text is refused during the
    // depth pass already.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // {"args":{}} reaches depth 2; the container that would make the depth 257 returns false and
    // stops the walk.
    bool open() { return ++depth_ <= max_page_message_depth; }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

bool is_shallow_json(std::string_view text) {
    DepthCheck check;
    // The final true makes the parse strict, so any text left after the value also fails.
    return nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true);
}

}  // namespace

std::optional<PageMessageCall> read_page_message(std::string_view text) {
    if (text.size() > max_page_message_bytes || !is_shallow_json(text)) return std::nullopt;
    // With exceptions off, bad text yields a discarded value, which is not an object and so is
    // refused next.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) return std::nullopt;
    PageMessageCall call{command->get<std::string>()};
    // Without "args" the default empty object stays; "args" that is not an object refuses the
    // whole call.
    if (auto args = parsed.find("args"); args != parsed.end()) {
        if (!args->is_object()) return std::nullopt;
        call.args = std::move(*args);
    }
    return call;
}

}  // namespace velm
