// Name look-ups of the libcurl client: a host reached by name, and resolvers
// that never answer or are not there, in a network of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl/connect_target.h"
#include "platform/curl/curl_http_client.h"
#include "support/https_server.h"
#include "support/loopback_client.h"
#include "support/private_network.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HttpsServer;

// Runs the calling test again in a network of its own, and reports how that
// went; the calling test returns at once.
void run_this_test_in_private_network() {
    // The full name, in the Suite.Test form gtest uses, is what the second run is given to pick
    // out this one test.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto run = testing::run_again_in_private_network(std::string(test->test_suite_name()) + "." + test->name());
    // A run that cannot get a network of its own skips this test with the reason, instead of
    // failing it.
    if (run.outcome == testing::PrivateRun::Outcome::Unavailable) GTEST_SKIP() << run.detail;
    EXPECT_EQ(run.outcome, testing::PrivateRun::Outcome::Passed) << run.detail;
}

// Trusts the test CA and sends nothing anywhere but loopback; the host named
// by the URL is looked up unless a connect-to entry replaces it.
CurlClientOptions client_options(std::vector<std::string> connect_to, std::chrono::milliseconds connect_timeout) {
    CurlClientOptions options;
    options.connect_to = std::move(connect_to);
    options.ca_file = testing::test_ca_file();
    options.connect_timeout = connect_timeout;
    // Only the connect time-out varies between tests; the read time-out stays at 5 s.
    options.read_timeout = 5s;
    return options;
}

HttpRequest request_for(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// A response where a failure was expected comes back as "answered <status>", so a mismatch in an
// EXPECT shows what the server said.
std::string failure_text(const HttpOutcome& outcome) {
    if (const auto* failure = std::get_if<HttpFailure>(&outcome)) return failure->text;
    return "answered " + std::to_string(std::get<HttpResponse>(outcome).status);
}

TEST(CurlConnectTarget, IsTheUrlsHostAndPortOrWhatTheFirstMatchingEntryPutsThere) {
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> connect_to;
        std::string host;
        long port;
    };
    // Traced from the entries: "quor.example:443::9000" keeps the host, since the new host is
    // empty, and moves the port to 9000. In "the first match wins", the github.com entry does not
    // match, and "::b.example:2" matches any host and port, giving b.example:2. In "an entry that
    // changes nothing", "quor.example:443::" matches but replaces nothing, so the next entry
    // decides.
    const Case cases[] = {
        {"no entries", "https://quor.example/apps.json", {}, "quor.example", 443},
        {"a port in the URL", "https://quor.example:8443/apps.json", {}, "quor.example", 8443},
        {"host and port replaced", "https://quor.example/", {"quor.example:443:localhost:9000"}, "localhost", 9000},
        {"host names match in any letter case",
         "https://QUOR.example/",
         {"quor.EXAMPLE:443:localhost:9000"},
         "localhost",
         9000},
        {"an entry for another host", "https://github.com/", {"quor.example:443:localhost:9000"}, "github.com", 443},
        {"an entry for another port",
         "https://quor.example:8443/",
         {"quor.example:443:localhost:9000"},
         "quor.example",
         8443},
        {"empty host and port match any", "https://github.com/", {"::127.0.0.1:9000"}, "127.0.0.1", 9000},
        {"only the host replaced", "https://quor.example/", {"quor.example::localhost:"}, "localhost", 443},
        {"only the port replaced", "https://quor.example/", {"quor.example:443::9000"}, "quor.example", 9000},
        {"the first match wins",
         "https://quor.example/",
         {"github.com:443:a.example:1", "::b.example:2", "::c.example:3"},
         "b.example",
         2},
        {"an entry that changes nothing lets the next count",
         "https://quor.example/",
         {"quor.example:443::", "::b.example:2"},
         "b.example",
         2},
        {"IPv6 in brackets", "https://[::1]:8443/", {"[::1]:8443:[::2]:9000"}, "::2", 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT_TRUE ends the whole test at the first case that gives an error, not just that
        // case.
        const auto target = curl_detail::connect_target_of(c.url, c.connect_to);
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
    }
    // A zone suffix as in "fe80::1%eth0" still counts as numeric. "1.2.3.4.example" counts as a
    // name even though it begins with a dotted quad.
    EXPECT_TRUE(curl_detail::is_numeric_address("127.0.0.1"));
    EXPECT_TRUE(curl_detail::is_numeric_address("::1"));
    EXPECT_TRUE(curl_detail::is_numeric_address("fe80::1%eth0"));
    EXPECT_FALSE(curl_detail::is_numeric_address("localhost"));
    EXPECT_FALSE(curl_detail::is_numeric_address("1.2.3.4.example"));
}

TEST(CurlNameLookup, AHostReachedByNameIsCheckedUnderTheNameInTheUrl) {
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, "arrived"));
    const std::string port = std::to_string(server.port());
    // localhost comes from /etc/hosts; the certificate names it, but not other.example.
    const auto options =
        client_options({"quor.example:443:localhost:" + port, "other.example:443:localhost:" + port}, 5s);

    // Both names are sent to the same local server, so the two requests differ only in the name
    // the client was given.
    HttpOutcome reached = make_curl_http_client(options)->get(request_for("https://quor.example/apps.json"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(reached)) << failure_text(reached);
    // A single read into 64 bytes is expected to hold the whole 7-byte body.
    std::vector<char> buffer(64);
    auto got = std::get<HttpResponse>(reached).body->read(buffer);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(buffer.data(), *got), "arrived");

    const HttpOutcome refused = make_curl_http_client(options)->get(request_for("https://other.example/apps.json"));
    // The refusal must name other.example, the name in the URL, not localhost, where the
    // connection actually went.
    EXPECT_NE(failure_text(refused).find("other.example"), std::string::npos) << failure_text(refused);
    // Only the first request reached a handler; the refused one failed before any HTTP request was
    // sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlNameLookup, ALookUpWithoutAnAnswerEndsAtTheConnectTimeOut) {
    // Outside the private network this test only starts its own rerun there and reports the
    // result. Inside, the setup returns nullopt when it succeeded.
    if (!testing::inside_private_network()) return run_this_test_in_private_network();
    ASSERT_EQ(testing::set_up_private_network(), std::nullopt);
    HttpsServer server;
    // The redirect points to github.com, which no connect-to entry covers, so following it needs a
    // look-up.
    server.handle("/start", testing::redirect("https://github.com/quor/notes/setup.exe"));
    struct Case {
        const char* name;
        bool resolver_listens;
        std::string url;
        std::string failure;
    };
    const Case cases[] = {
        {"a resolver that never answers", true, "https://github.com/quor/notes/setup.exe",
         "Resolving timed out after 1000 milliseconds"},
        {"a redirect to a host that the resolver never answers for", true, "https://quor.example/start",
         "Resolving timed out after 1000 milliseconds"},
        {"no resolver at all", false, "https://github.com/quor/notes/setup.exe", "Could not resolve host: github.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::SilentResolver> resolver;
        // With no SilentResolver the look-up finds nothing listening and fails at once. With one,
        // the look-up hangs until the time-out.
        if (c.resolver_listens) resolver.emplace();
        // Only quor.example reaches the local server; every other name is looked up.
        const auto options = client_options({server.connect_to("quor.example")}, 1s);
        const auto began = Clock::now();
        const HttpOutcome outcome = make_curl_http_client(options)->get(request_for(c.url));
        const auto took = Clock::now() - began;
        EXPECT_EQ(failure_text(outcome), c.failure);
        // The resolver would hold a look-up for 30 s; the time-out is 1 s.
        EXPECT_LT(took, 6s) << "the look-up held the request";
    }
}

TEST(CurlNameLookup, ACancelEndsTheWaitForALookUpAtOnce) {
    if (!testing::inside_private_network()) return run_this_test_in_private_network();
    ASSERT_EQ(testing::set_up_private_network(), std::nullopt);
    testing::SilentResolver resolver;
    // The flag is shared by the request and the canceller thread, so it is an atomic held through
    // a shared_ptr.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    HttpRequest request = request_for("https://quor.example/apps.json");
    request.cancel = cancel;
    // Written by the canceller thread and read only after join(), which makes the write visible
    // here.
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        // The 300 ms delay lets the look-up begin waiting on the silent resolver before the cancel
        // arrives.
        std::this_thread::sleep_for(300ms);
        cancelled_at = Clock::now();
        cancel->store(true);
    });
    // A 60 s connect time-out is longer than the resolver's 30 s hold, so only the cancel can end
    // this request quickly.
    const HttpOutcome outcome = make_curl_http_client(client_options({}, 60s))->get(request);
    const auto ended_at = Clock::now();
    canceller.join();
    EXPECT_EQ(failure_text(outcome), "the request was cancelled");
    // The resolver would hold the look-up for 30 s.
    EXPECT_LT(ended_at - cancelled_at, 3s) << "the cancel waited for the look-up";
}

}  // namespace
}  // namespace velm
