/*
 * Checks read_page_message against a table of message texts. Each text is read, and the answer is
 * printed as the command, a space and the dump of its arguments, or as "none" when no call comes
 * back. The cases cover well-formed calls and texts that are no call. They also cover nesting just
 * at and one level beyond max_page_message_depth, nesting hundreds of thousands of levels deep
 * (closed or never closed), and a length exactly at and one byte over max_page_message_bytes.
 */
#include "platform/page_message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velm {
namespace {

// Wraps inner in levels pairs of square brackets, each pair one level of depth: nested(2) is
// "[[0]]" and nested(1, "{}") is "[{}]".
std::string nested(std::size_t levels, const std::string& inner = "0") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Builds levels objects, each holding the next under the key "a" and ending in 0:
// nested_objects(2) is {"a":{"a":0}}.
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text + "0" + std::string(levels, '}');
}

// A call whose arguments hold `member` under "d".
std::string call_with_member(const std::string& member) {
    return R"({"cmd":"get_settings","args":{"d":)" + member + "}}";
}

TEST(PageMessageTextTest, ReadsCallsAndRefusesWhatIsNoCall) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // "<command> <args>", or "none"
    };
    // The size cases measure the frame with an empty string, call_with_member("\"\""), and pad the
    // string member with x so the whole text is exactly max_page_message_bytes long. One more x
    // makes it one byte too long, and the call must then be refused.
    const Case cases[] = {
        {"a call with arguments", R"({"cmd":"open_app","args":{"id":"notes"}})", R"(open_app {"id":"notes"})"},
        {"a call without arguments", R"({"cmd":"load_catalog"})", "load_catalog {}"},
        {"other keys beside the call", R"({"cmd":"x","args":{},"more":[1]})", "x {}"},
        {"not JSON", "{nope", "none"},
        {"not an object", R"(["cmd","x"])", "none"},
        {"no command", R"({"args":{}})", "none"},
        {"a command that is no text", R"({"cmd":42})", "none"},
        {"arguments that are a list", R"({"cmd":"x","args":[1]})", "none"},
        {"arguments that are null", R"({"cmd":"x","args":null})", "none"},
        // The message's own object is one level, the arguments a second, the innermost object a third.
        {"nested up to the bound", call_with_member(nested(max_page_message_depth - 3, "{}")),
         "get_settings {\"d\":" + nested(max_page_message_depth - 3, "{}") + "}"},
        {"one level beyond the bound", call_with_member(nested(max_page_message_depth - 2, "{}")), "none"},
        {"arguments 30,000 levels deep", R"({"cmd":"get_settings","args":)" + nested(29'999, "{}") + "}", "none"},
        {"arguments 300,000 levels deep", R"({"cmd":"get_settings","args":)" + nested(299'999, "{}") + "}", "none"},
        {"a member 30,000 levels deep", call_with_member(nested(30'000)), "none"},
        {"a member 300,000 levels deep", call_with_member(nested(300'000)), "none"},
        {"a member of objects 300,000 levels deep", call_with_member(nested_objects(300'000)), "none"},
        {"a deep list that is not even closed", call_with_member(std::string(300'000, '[')), "none"},
        {"a top-level list 300,000 levels deep", nested(300'000), "none"},
        {"a text just within the size bound",
         call_with_member('"' + std::string(max_page_message_bytes - call_with_member("\"\"").size(), 'x') + '"'),
         "get_settings {\"d\":\"" + std::string(max_page_message_bytes - call_with_member("\"\"").size(), 'x') + "\"}"},
        {"a text one byte beyond the size bound",
         call_with_member('"' + std::string(max_page_message_bytes - call_with_member("\"\"").size() + 1, 'x') + '"'),
         "none"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        const auto call = read_page_message(test_case.text);
        // The expected texts are compact JSON with no spaces, and a call without arguments expects
        // {}, so a missing args must come back as an empty object, not as null.
        EXPECT_EQ(call ? call->command + " " + call->args.dump() : "none", test_case.expected);
    }
}

}  // namespace
}  // namespace velm
