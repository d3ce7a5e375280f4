#include <gtest/gtest.h>

#include <stdexcept>

#include "download/progress_event.h"
#include "support/fake_app.h"

namespace velm {
namespace {

TEST(ProgressEvent, IsOneCompactJsonObjectWithItsKeysInOrder) {
    struct Case {
        ProgressEvent event;
        const char* json;
    };
    // The cases cover each stage shown, counts up to the largest 64-bit unsigned value written in
    // full, and the escaping of quote, backslash and newline in both id and message. Other
    // non-ASCII bytes pass through unchanged.
    const Case cases[] = {
        {{"notes", ProgressStage::Downloading, 0, 1024, std::nullopt},
         R"({"id":"notes","stage":"downloading","done":0,"total":1024,"message":null})"},
        {{"__velm__", ProgressStage::Launching, 524288000, 524288000, std::nullopt},
         R"({"id":"__velm__","stage":"launching","done":524288000,"total":524288000,"message":null})"},
        {{"a", ProgressStage::Waiting, 3, 3, std::nullopt},
         R"({"id":"a","stage":"waiting","done":3,"total":3,"message":null})"},
        {{"a", ProgressStage::Cancelled, 0, 0, std::nullopt},
         R"({"id":"a","stage":"cancelled","done":0,"total":0,"message":null})"},
        {{"a", ProgressStage::Failed, 0, 0, "Download failed: the server answered 404"},
         R"({"id":"a","stage":"failed","done":0,"total":0,"message":"Download failed: the server answered 404"})"},
        {{"a", ProgressStage::Uninstalling, 0, 0, std::nullopt},
         R"({"id":"a","stage":"uninstalling","done":0,"total":0,"message":null})"},
        {{"q\"b\\n", ProgressStage::Failed, 0, 0, "line\nbreak \"quoted\" caf\xC3\xA9 \xE2\x9C\x93"},
         "{\"id\":\"q\\\"b\\\\n\",\"stage\":\"failed\",\"done\":0,\"total\":0,"
         "\"message\":\"line\\nbreak \\\"quoted\\\" caf\xC3\xA9 \xE2\x9C\x93\"}"},
        {{"big", ProgressStage::Downloading, 18446744073709551615u, 18446744073709551615u, std::nullopt},
         R"({"id":"big","stage":"downloading","done":18446744073709551615,"total":18446744073709551615,"message":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(progress_event_json(c.event), c.json);
    }
}

TEST(ProgressEvent, IsSentAsVelmProgressToThePages) {
    testing::FakeApp app;
    emit_progress(app, "notes", ProgressStage::Failed, 0, 0, "That went wrong.");
    // FakeApp records each emitted event's name and payload; exactly one event must result from
    // one call.
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "velm://progress");
    EXPECT_EQ(events[0].payload, R"({"id":"notes","stage":"failed","done":0,"total":0,"message":"That went wrong."})");
}

// A failure text in another encoding must not cost the page the install's
// last event: bad bytes arrive as U+FFFD, the rest intact.
TEST(ProgressEvent, TextsThatAreNotUtf8StillArriveWithReplacementCharacters) {
    testing::FakeApp app;
    // The lone high byte at the end of the id is replaced by the three UTF-8 bytes of U+FFFD, and
    // the rest of the event is written as usual.
    emit_progress(app, "bad\xFF", ProgressStage::Downloading, 0, 1, std::nullopt);
    // The literal is split so the e after the hex escape isn't taken into it, since a hex escape
    // takes every hex digit that follows.
    emit_progress(app, "ok", ProgressStage::Failed, 0, 0,
                  std::string("Download failed: Permission non accord\xE9"
                              "e"));
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload,
              "{\"id\":\"bad\xEF\xBF\xBD\",\"stage\":\"downloading\",\"done\":0,\"total\":1,\"message\":null}");
    EXPECT_EQ(events[1].payload,
              "{\"id\":\"ok\",\"stage\":\"failed\",\"done\":0,\"total\":0,"
              "\"message\":\"Download failed: Permission non accord\xEF\xBF\xBD"
              "e\"}");
}

// The event facility reports no failures; one that throws has a fault, which
// is not swallowed here but ends the process where it reaches a boundary.
class ThrowingApp : public testing::FakeApp {
public:
    // Throws on every event, standing for an event facility with a fault.
    void emit(const std::string&, const std::string&) override { throw std::runtime_error("no page"); }
};

TEST(ProgressEvent, AFaultOfTheEventFacilityIsNotSwallowed) {
    ThrowingApp app;
    // The exception must leave emit_progress with its own type, not be caught or turned into a
    // status.
    EXPECT_THROW(emit_progress(app, "notes", ProgressStage::Waiting, 1, 1, std::nullopt), std::runtime_error);
}

}  // namespace
}  // namespace velm
