#include <gtest/gtest.h>

#include "shell/answer.h"
#include "shell/velm_state.h"

namespace velm {
namespace {

TEST(VelmState, StartsEmptyAndCopiesShareBothParts) {
    VelmState state;
    state.catalog->with_lock([](const FetchResult& stored) { EXPECT_EQ(stored, FetchResult{}); });

    VelmState copy = state;
    EXPECT_EQ(copy.catalog, state.catalog);
    EXPECT_EQ(copy.installs, state.installs);

    copy.catalog->replace(FetchResult{std::nullopt, "unavailable", "offline for good"});
    state.catalog->with_lock([](const FetchResult& stored) { EXPECT_EQ(stored.notice, "unavailable"); });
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
    state.catalog->replace(FetchResult{std::nullopt, "unavailable", "no route"});
    const FetchResult now = state.catalog->with_lock([](const FetchResult& stored) { return stored; });
    EXPECT_FALSE(now.catalog);
    EXPECT_EQ(now.detail, "no route");
}

TEST(Answer, HasThreeFormsOnTheWire) {
    struct Case {
        const char* name;
        Answer answer;
        bool is_error;
        const char* wire;
    };
    const Case cases[] = {
        {"null", Answer::null(), false, "null"},
        {"value", Answer::value(nlohmann::json{{"notify", true}}), false, R"({"notify":true})"},
        {"error", Answer::error("That install is already in progress."), true,
         R"("That install is already in progress.")"},
        {"from success", Answer::from(Status::success()), false, "null"},
        {"from failure", Answer::from(Status(fail("Unknown app."))), true, R"("Unknown app.")"},
        {"from result", Answer::from(Result<int>(7), [](int n) { return nlohmann::json(n * 2); }), false, "14"},
        {"from failed result", Answer::from(Result<int>(fail("no")), [](int n) { return nlohmann::json(n); }), true,
         R"("no")"},
        {"text kept verbatim", Answer::error("Couldn't start \"it\": caf\xC3\xA9"), true,
         "\"Couldn't start \\\"it\\\": caf\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.is_error(), c.is_error);
        EXPECT_EQ(c.answer.wire_text(), c.wire);
    }
    EXPECT_EQ(Answer::error("Unknown app.").error_text(), "Unknown app.");
}

TEST(Answer, BytesThatAreNotUtf8CannotLoseTheAnswer) {
    EXPECT_EQ(Answer::error("bad \xFF byte").wire_text(), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace velm
