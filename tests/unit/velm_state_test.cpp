/*
 * Tests that a VelmState's catalogue result and install registry sit behind shared pointers.
 * Copies of a state see the same stored fetch result and the same registered installs, while
 * separately built states do not. replace swaps the stored result whole. A PageAnswer sent through
 * a CommandResponder reaches the page as one envelope text in one of three forms: null, value or
 * error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/page_call.h"
#include "shell/velm_state.h"
#include "support/answer_recorder.h"

namespace velm {
namespace {

TEST(VelmState, StartsEmptyAndCopiesShareBothParts) {
    VelmState state;
    // A fresh state holds a default-built FetchResult, checked inside with_lock rather than by
    // reading the member directly.
    state.catalog->with_lock([](const FetchResult& stored) { EXPECT_EQ(stored, FetchResult{}); });

    // Copying copies the pointers, so these checks compare identity of the shared objects, not
    // their contents.
    VelmState copy = state;
    EXPECT_EQ(copy.catalog, state.catalog);
    EXPECT_EQ(copy.installs, state.installs);

    // A write through the copy shows up through the original, proving the catalogue holder is
    // shared and not duplicated.
    copy.catalog->replace(FetchResult{std::nullopt, "unavailable", "offline for good"});
    state.catalog->with_lock([](const FetchResult& stored) { EXPECT_EQ(stored.notice, "unavailable"); });
    // try_register refuses a name already registered, even when the first registration went
    // through the other handle.
    ASSERT_TRUE(copy.installs->try_register("notes"));
    EXPECT_FALSE(state.installs->try_register("notes"));

    // Two states are two separate worlds.
    VelmState other;
    EXPECT_NE(other.catalog, state.catalog);
    EXPECT_TRUE(other.installs->try_register("notes"));
}

TEST(VelmState, AStoredCatalogueIsReplacedWholeEvenByNone) {
    VelmState state;
    Catalog catalog;
    catalog.generated = "2024-05-01";
    state.catalog->replace(FetchResult{catalog, std::nullopt, std::nullopt});
    // This result has no catalogue, and after it none remains: fields of the earlier result are
    // not merged in.
    state.catalog->replace(FetchResult{std::nullopt, "unavailable", "no route"});
    // with_lock passes back the callback's return value, here a copy of the stored result taken
    // under the lock.
    const FetchResult now = state.catalog->with_lock([](const FetchResult& stored) { return stored; });
    EXPECT_FALSE(now.catalog);
    EXPECT_EQ(now.detail, "no route");
}

// What the page's call receives: the answer as the bridge's envelope text.
std::string on_the_wire(const PageAnswer& answer) {
    auto recorder = std::make_shared<testing::AnswerRecorder>();
    {
        // The inner block ends the responder's life before the recorder is read, so anything it
        // sends on destruction is recorded too.
        CommandResponder responder("load_catalog", recorder);
        responder.send(answer);
    }
    const std::vector<PageAnswer> answers = recorder->answers();
    // Exactly one answer yields its envelope text; any other count yields text such as "answered
    // 0" or "answered 2", which no expected envelope matches.
    return answers.size() == 1 ? answer_envelope_text(answers.front()) : "answered " + std::to_string(answers.size());
}

TEST(PageAnswer, HasThreeFormsOnTheWire) {
    struct Case {
        const char* name;
        PageAnswer answer;
        bool is_error;
        const char* wire;
    };
    // The ordered_json row checks that members keep the order written rather than being sorted.
    // The from rows map Status success to null and failure to an error carrying its message.
    const Case cases[] = {
        {"null", PageAnswer::null(), false, R"({"ok":true,"value":null})"},
        {"value", PageAnswer::value(nlohmann::json{{"notify", true}}), false, R"({"ok":true,"value":{"notify":true}})"},
        {"members in the order written",
         PageAnswer::value(nlohmann::ordered_json{{"rows", nullptr}, {"notice", "offline"}}), false,
         R"({"ok":true,"value":{"rows":null,"notice":"offline"}})"},
        {"error", PageAnswer::error("That install is already in progress."), true,
         R"({"ok":false,"error":"That install is already in progress."})"},
        {"from success", PageAnswer::from(Status::success()), false, R"({"ok":true,"value":null})"},
        {"from failure", PageAnswer::from(Status(fail("Unknown app."))), true,
         R"({"ok":false,"error":"Unknown app."})"},
        {"text kept verbatim", PageAnswer::error("Couldn't start \"it\": caf\xC3\xA9"), true,
         "{\"ok\":false,\"error\":\"Couldn't start \\\"it\\\": caf\xC3\xA9\"}"},
        {"a byte that is not UTF-8 cannot lose the answer", PageAnswer::error("bad \xFF byte"), true,
         "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}"},
        {"nor can one in a value", PageAnswer::value(nlohmann::json{{"notice", "bad \xFF"}}), false,
         "{\"ok\":true,\"value\":{\"notice\":\"bad \xEF\xBF\xBD\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.is_error(), c.is_error);
        EXPECT_EQ(on_the_wire(c.answer), c.wire);
    }
    // error_text gives the bare message without the envelope around it.
    EXPECT_EQ(PageAnswer::error("Unknown app.").error_text(), "Unknown app.");
}

}  // namespace
}  // namespace velm
