/*
 * Tests CommandResponder and the typed argument readers. A responder and its copies share one
 * answer and deliver exactly once to a PageAnswerSink. The first resolve or reject wins and later
 * ones are dropped. A responder that goes out of scope unanswered delivers an error naming its
 * command. string_argument and bool_argument read one key from a PageCall's arguments and return
 * either the value or the shell's error text, naming command and argument.
 */
#include "platform/page_call.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace velm {
namespace {

// Appends under a mutex because deliver can run on whichever thread answers.
class RecordingSink : public PageAnswerSink {
public:
    void deliver(PageAnswer answer) override {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    std::mutex mutex;
    std::vector<PageAnswer> answers;
};

// Formats an answer as "value <json>" or "error <text>", so each case compares one string.
std::string describe(const PageAnswer& answer) {
    return answer.is_error() ? "error " + answer.error_text() : "value " + answer.json().dump();
}

TEST(CommandResponderTest, TheFirstAnswerIsTheOnlyOne) {
    struct Case {
        const char* name;
        std::function<void(const CommandResponder&)> answer;
        std::string expected;
    };
    const Case cases[] = {
        {"a value",
         [](const CommandResponder& r) {
             r.resolve({{"notify", true}});
         },
         R"(value {"notify":true})"},
        {"null", [](const CommandResponder& r) { r.resolve(nullptr); }, "value null"},
        {"an error", [](const CommandResponder& r) { r.reject("Unknown app."); }, "error Unknown app."},
        {"value then error",
         [](const CommandResponder& r) {
             r.resolve(1);
             r.reject("late");
         },
         "value 1"},
        {"error then value",
         [](const CommandResponder& r) {
             r.reject("first");
             r.resolve(2);
         },
         "error first"},
        {"through a copy, then the original",
         [](const CommandResponder& r) {
             // The copy shares the answer with the original: the copy's resolve wins and the
             // original's later resolve is dropped.
             CommandResponder copy = r;
             copy.resolve("copy");
             r.resolve("original");
         },
         R"(value "copy")"},
        {"never", [](const CommandResponder&) {}, R"(error The command "load_catalog" ended without an answer.)"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto sink = std::make_shared<RecordingSink>();
        {
            CommandResponder responder("load_catalog", sink);
            test_case.answer(responder);
        }
        EXPECT_EQ(sink->answers.size(), 1u);
        // Skips the comparison when the count is wrong, so answers[0] is never read from an empty
        // vector.
        if (sink->answers.size() != 1u) continue;
        EXPECT_EQ(describe(sink->answers[0]), test_case.expected);
    }
}

TEST(CommandResponderTest, RacingThreadsStillAnswerOnce) {
    auto sink = std::make_shared<RecordingSink>();
    {
        CommandResponder responder("install_app", sink);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // Each thread captures its own copy, and all eight race to resolve; the sink still
            // gets exactly one answer.
            threads.emplace_back([responder, i] { responder.resolve(i); });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(sink->answers.size(), 1u);
}

TEST(PageArgumentsTest, ReadsTypedArgumentsOrAnswersTheShellsText) {
    auto make_call = [](nlohmann::json args) {
        // A null sink is enough here, because only the command name and arguments are read.
        return PageCall{"install_app", std::move(args), CommandResponder("install_app", nullptr), "main"};
    };
    struct Case {
        const char* name;
        nlohmann::json args;
        std::string expected_id;  // the value, or the error text
        bool id_ok;
    };
    // Text must be a JSON string: a number and null both fail. Key lookup is case sensitive, so
    // "ID" counts as missing.
    const Case cases[] = {
        {"text", {{"id", "notes"}}, "notes", true},
        {"empty text", {{"id", ""}}, "", true},
        {"extra keys ignored", {{"id", "x"}, {"other", 1}}, "x", true},
        {"missing", nlohmann::json::object(), "The command \"install_app\" needs the argument \"id\".", false},
        {"a number", {{"id", 5}}, "The argument \"id\" of the command \"install_app\" must be a string.", false},
        {"null", {{"id", nullptr}}, "The argument \"id\" of the command \"install_app\" must be a string.", false},
        {"a key in another case", {{"ID", "x"}}, "The command \"install_app\" needs the argument \"id\".", false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto id = string_argument(make_call(test_case.args), "id");
        EXPECT_EQ(id.ok(), test_case.id_ok);
        if (id.ok() != test_case.id_ok) continue;
        EXPECT_EQ(id.ok() ? *id : id.error(), test_case.expected_id);
    }

    EXPECT_TRUE(*bool_argument(make_call({{"on", true}}), "on"));
    EXPECT_FALSE(*bool_argument(make_call({{"on", false}}), "on"));
    auto text_for_boolean = bool_argument(make_call({{"on", "true"}}), "on");
    ASSERT_FALSE(text_for_boolean.ok());
    EXPECT_EQ(text_for_boolean.error(), "The argument \"on\" of the command \"install_app\" must be true or false.");
    // The number 1 is not taken as a boolean; only JSON true and false are accepted.
    auto number_for_boolean = bool_argument(make_call({{"on", 1}}), "on");
    EXPECT_FALSE(number_for_boolean.ok());
}

}  // namespace
}  // namespace velm
