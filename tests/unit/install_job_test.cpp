// The install job's own rules, with a scripted client at the network seam,
// the recording App and real files. The exchange with a real server, and the
// texts that come from it, are tested in tests/integration/install_job_test.cpp.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "download/install_job.h"
#include "support/fake_app.h"
#include "support/fake_http_client.h"
#include "support/pattern_body.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttp;

// Makes a release that matches the given bytes exactly: its digest and size come from them, so a
// body of those bytes passes the job's checks. The default url is one the job accepts, as the
// first test's request to it shows.
ReleaseInfo release_of(const std::string& bytes, std::string url = "https://quor.example/releases/Setup.exe") {
    ReleaseInfo release;
    release.versionName = "2.0.1";
    release.url = std::move(url);
    release.sha256 = testing::sha256_hex_of(bytes);
    release.size = bytes.size();
    release.uninstallName = "quor Notes";
    return release;
}

struct Progress {
    std::string stage;
    std::uint64_t done;
    std::uint64_t total;
};

// Reads the recording App's events back in the order they were sent, taking stage, done and total
// from each JSON payload.
std::vector<Progress> progress_of(const testing::FakeApp& app) {
    std::vector<Progress> seen;
    for (const auto& event : app.events()) {
        const auto payload = nlohmann::json::parse(event.payload);
        seen.push_back({payload["stage"], payload["done"], payload["total"]});
    }
    return seen;
}

// A failing transport ends the run after its single request, so the recorded request can be
// inspected; the failure text comes back behind "Download failed: ".
TEST(InstallJobRules, AsksForTheFileWithItsOwnLimitsAndNoHeaders) {
    testing::ScopedDataFolder sandbox;
    testing::FakeApp app;
    RunningInstalls installs;
    FakeHttp http(testing::answer_failing(HttpFailure{HttpFailure::Kind::Transport, 0, "no route to host"}));
    const ReleaseInfo release = release_of("abc");
    auto answer = run_install(app, installs, "notes", release, http.factory(), sandbox.data_dir());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Download failed: no route to host");

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, release.url);
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_EQ(requests[0].connect_timeout, 10s);
    EXPECT_EQ(requests[0].read_timeout, 30s);
    EXPECT_EQ(requests[0].redirect_limit, 5);
    // The client takes no more than the job will read, and sees a cancellation.
    EXPECT_EQ(requests[0].body_limit, release.size + 1);
    EXPECT_TRUE(requests[0].cancel);
}

// After the opening event at 0, a downloading event is sent for the first chunk and afterwards
// only when done*100/size differs from the last sent percentage. Trace of "pieces within one
// percent": done 3 (0%) is sent as the first chunk, 6 and 9 are still 0% and dropped, 12 is 1% and
// sent, and 1000 is 100% and sent.
TEST(InstallJobRules, SendsProgressOnlyWhenTheWholePercentageChanges) {
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::size_t> pieces;
        std::vector<std::uint64_t> progress_done;  // the "downloading" events after the first
    };
    // For "one piece" the expected done values show the body arriving as 65,536 and then 4,464
    // bytes when no pieces are listed.
    const Case cases[] = {
        {"three bytes one at a time", 3, {1}, {1, 2, 3}},
        {"first piece below one percent", 1000, {5, 995}, {5, 1000}},
        {"pieces within one percent", 1000, {3, 3, 3, 3, 988}, {3, 12, 1000}},
        {"one piece", 70'000, {}, {65'536, 70'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        testing::FakeApp app;
        RunningInstalls installs;
        const std::string bytes = testing::pattern_bytes(0, c.size);
        FakeHttp http(testing::answer_with(testing::body_of(bytes, c.pieces)));
        auto answer = run_install(app, installs, "notes", release_of(bytes), http.factory(), sandbox.data_dir());
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) continue;
        EXPECT_EQ(*answer, InstallOutcome::Started);

        const auto seen = progress_of(app);
        // Three more than the listed events: the opening downloading event at 0, then launching
        // and waiting.
        EXPECT_EQ(seen.size(), c.progress_done.size() + 3);
        // Skips the index checks below when the count is off, so a wrong count can't read past the
        // end of seen.
        if (seen.size() != c.progress_done.size() + 3) continue;
        EXPECT_EQ(seen.front().stage, "downloading");
        EXPECT_EQ(seen.front().done, 0u);
        for (std::size_t i = 0; i < c.progress_done.size(); ++i) {
            EXPECT_EQ(seen[i + 1].stage, "downloading");
            EXPECT_EQ(seen[i + 1].done, c.progress_done[i]);
            EXPECT_EQ(seen[i + 1].total, c.size);
        }
        EXPECT_EQ(seen[seen.size() - 2].stage, "launching");
        EXPECT_EQ(seen.back().stage, "waiting");
    }
}

// About a million bytes in uneven pieces, some far below one percent (about 10,000 bytes here) and
// some above it, must still give each percentage at most once and end at 100.
TEST(InstallJobRules, NoTwoProgressEventsShareAPercentageWhateverThePieces) {
    testing::ScopedDataFolder sandbox;
    testing::FakeApp app;
    RunningInstalls installs;
    const std::string bytes = testing::pattern_bytes(0, 1'000'003);
    FakeHttp http(testing::answer_with(testing::body_of(bytes, {1, 4093, 17, 65'536, 2, 30'000})));
    ASSERT_TRUE(run_install(app, installs, "notes", release_of(bytes), http.factory(), sandbox.data_dir()));
    std::optional<std::uint64_t> last;
    std::size_t progress_events = 0;
    const auto seen = progress_of(app);
    // Index 1 skips the opening event at 0, and the loop stops at the first event that is no
    // longer downloading.
    for (std::size_t i = 1; i < seen.size() && seen[i].stage == "downloading"; ++i) {
        const std::uint64_t percentage = seen[i].done * 100 / bytes.size();
        // last starts empty, which compares unequal to any percentage, so the first event always
        // passes.
        EXPECT_NE(percentage, last);
        last = percentage;
        ++progress_events;
    }
    // Percentages run from 0 to 100, so there are 101 events at most.
    EXPECT_LE(progress_events, 101u);
    EXPECT_EQ(last, 100u);
}

// The body repeats without end, so only the job's own limit stops the read: it takes size + 1
// bytes, 100,001 here, and fails on the extra byte.
TEST(InstallJobRules, NeverTakesMoreThanOneByteBeyondThePublishedSize) {
    testing::ScopedDataFolder sandbox;
    testing::FakeApp app;
    RunningInstalls installs;
    const std::string bytes = testing::pattern_bytes(0, 100'000);
    FakeHttp http(testing::answer_with(testing::body_of(bytes, {}, testing::BodyEnd::RepeatsForEver)));
    auto answer = run_install(app, installs, "notes", release_of(bytes), http.factory(), sandbox.data_dir());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Download failed: the file is larger than published");
    EXPECT_EQ(http.bytes_handed_out(), bytes.size() + 1);
}

// Each url is refused before any request is made or the data folder is created, leaving only a
// downloading event and then a failed one. The urls cover another host, plain http, another GitHub
// account, a host that merely begins with quor.example, and an upper-case scheme, so the scheme
// comparison is case-sensitive.
TEST(InstallJobRules, ASourceOutsideThePrefixesIsRefusedBeforeAnythingHappens) {
    for (const char* url :
         {"https://evil.example/Setup.exe", "http://quor.example/Setup.exe", "https://github.com/other/Setup.exe",
          "https://quor.example.evil/Setup.exe", "HTTPS://quor.example/Setup.exe"}) {
        SCOPED_TRACE(url);
        testing::ScopedDataFolder sandbox;
        testing::FakeApp app;
        RunningInstalls installs;
        FakeHttp http(testing::answer_with(testing::body_of("abc")));
        auto answer = run_install(app, installs, "notes", release_of("abc", url), http.factory(), sandbox.data_dir());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  "This download isn't hosted on quor.example or the quor GitHub account, so Velm won't fetch it.");
        EXPECT_TRUE(http.requests().empty());
        EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
        const auto seen = progress_of(app);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].stage, "downloading");
        EXPECT_EQ(seen[1].stage, "failed");
    }
}

// A . or .. path segment is refused, also when percent-encoded in either case and also right
// before a query or fragment. Dots inside a longer segment, three encoded dots, or dot segments
// only in the query or fragment pass.
TEST(InstallJobRules, ASourceWhosePathHoldsADotSegmentIsRefusedBeforeAnythingHappens) {
    struct Case {
        const char* url;
        bool passes;
    };
    const Case cases[] = {
        {"https://github.com/quor/../mallory/x.exe", false},
        {"https://github.com/quor/./x.exe", false},
        {"https://github.com/quor/notes/../../mallory/x.exe", false},
        {"https://github.com/quor/%2e%2e/mallory/x.exe", false},
        {"https://github.com/quor/%2E%2e/mallory/x.exe", false},
        {"https://github.com/quor/.%2E/mallory/x.exe", false},
        {"https://github.com/quor/%2e./mallory/x.exe", false},
        {"https://github.com/quor/%2E/x.exe", false},
        {"https://quor.example/releases/..", false},
        {"https://quor.example/releases/..?x=1", false},
        {"https://quor.example/releases/.#top", false},
        {"https://quor.example/releases//../x.exe", false},
        // Dots that are no segment of their own, or not in the path, pass.
        {"https://github.com/quor/notes/v1..2/x.exe", true},
        {"https://github.com/quor/.notes/x.exe", true},
        {"https://github.com/quor/notes/x..exe", true},
        {"https://github.com/quor/notes/%2e%2e%2e/x.exe", true},
        {"https://github.com/quor/notes/x.exe?back=/../", true},
        {"https://github.com/quor/notes/x.exe#/../", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        testing::ScopedDataFolder sandbox;
        testing::FakeApp app;
        RunningInstalls installs;
        // The transport always fails, so an accepted url ends as a download failure after one
        // request, while a refused one ends with no request and no data folder.
        FakeHttp http(testing::answer_failing(HttpFailure{HttpFailure::Kind::Transport, 0, "no route to host"}));
        auto answer = run_install(app, installs, "notes", release_of("abc", c.url), http.factory(), sandbox.data_dir());
        ASSERT_FALSE(answer);
        if (c.passes) {
            EXPECT_EQ(answer.error(), "Download failed: no route to host");
            EXPECT_EQ(http.requests().size(), 1u);
        } else {
            EXPECT_EQ(answer.error(),
                      "This download isn't hosted on quor.example or the quor GitHub account, so Velm won't fetch it.");
            EXPECT_TRUE(http.requests().empty());
            EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
        }
    }
}

// With a zero size the percentage is counted against one rather than zero. The empty body delivers
// no chunk, so the only events are the opening downloading event, launching and waiting.
TEST(InstallJobRules, ASizeOfZeroCountsPercentagesAgainstOne) {
    testing::ScopedDataFolder sandbox;
    testing::FakeApp app;
    RunningInstalls installs;
    FakeHttp http(testing::answer_with(testing::body_of("")));
    auto answer = run_install(app, installs, "notes", release_of(""), http.factory(), sandbox.data_dir());
    ASSERT_TRUE(answer) << answer.error();
    const auto seen = progress_of(app);
    ASSERT_EQ(seen.size(), 3u);  // no chunk, so no progress event
    EXPECT_EQ(seen[1].stage, "launching");
}

}  // namespace
}  // namespace velm
