// The libcurl client against the local HTTPS server, reached under the
// production host names through connect-to.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/curl/byte_queue.h"
#include "platform/curl/curl_http_client.h"
#include "support/loopback_client.h"
#include "support/https_server.h"
#include "support/pattern_body.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::HttpsExchange;
using testing::HttpsServer;
using testing::ServerIdentity;

// For the tests of the time-outs themselves; every other wait is generous.
constexpr std::chrono::milliseconds short_timeout = 400ms;

// Defaults to the generous wait; only the time-out tests pass short_timeout.
CurlClientOptions options_for(const HttpsServer& server,
                              std::chrono::milliseconds timeouts = testing::generous_timeout) {
    // Named hosts first, then every other host too: no test reaches past loopback.
    CurlClientOptions options = testing::loopback_client_options(server.port(), timeouts);
    // The mapping of the named host goes in front of the loopback entries that catch every other
    // host.
    options.connect_to.insert(options.connect_to.begin(), server.connect_to("quor.example"));
    return options;
}

// Defaults to 3, which allows at most two redirects, as FollowsOneRedirectFewerThanItsLimit shows.
HttpRequest request_for(std::string url, int redirect_limit = 3) {
    HttpRequest request;
    request.url = std::move(url);
    request.redirect_limit = redirect_limit;
    return request;
}

HttpOutcome get(const HttpsServer& server, const HttpRequest& request,
                std::chrono::milliseconds timeouts = testing::generous_timeout) {
    // Each call builds a fresh client from the options.
    return make_curl_http_client(options_for(server, timeouts))->get(request);
}

// Reads in pieces of `piece` bytes until a read returns 0 for the end or fails, passing the error
// on. For example, 3,000 bytes with a piece of 1 take 3,000 reads and then a final read of 0.
Result<std::string> read_all(HttpBodyReader& body, std::size_t piece = 65'536) {
    std::string all;
    std::vector<char> buffer(piece);
    while (true) {
        auto got = body.read(buffer);
        if (!got) return fail(got.error());
        if (*got == 0) return all;
        all.append(buffer.data(), *got);
    }
}

// On a failure this records the test failure and returns an empty response whose body is null, so
// callers skip the rest of the case instead of crashing.
HttpResponse expect_response(HttpOutcome outcome) {
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        ADD_FAILURE() << "request failed: " << failure->text << " status " << failure->status;
        return {};
    }
    return std::move(std::get<HttpResponse>(outcome));
}

// The mirror of expect_response: an answer where a failure was expected fails the test and yields
// an empty failure.
HttpFailure expect_failure(HttpOutcome outcome) {
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) return *failure;
    ADD_FAILURE() << "request unexpectedly answered " << std::get<HttpResponse>(outcome).status;
    return {};
}

// The last case is 8 MiB and 17 bytes, so with 65,536-byte pieces it ends on a short read of 17
// bytes.
TEST(CurlHttpClient, ReadsABodyWholeWhateverItsFramingAndPieceSize) {
    struct Case {
        const char* name;
        std::uint64_t size;
        Framing framing;
        std::size_t read_piece;
    };
    const Case cases[] = {
        {"empty, with length", 0, Framing::ContentLength, 65'536},
        {"one byte at a time", 3'000, Framing::ContentLength, 1},
        {"chunked", 300'000, Framing::Chunked, 65'536},
        {"until close", 300'000, Framing::UntilClose, 4'096},
        {"far more than the queue holds", 8 * 1024 * 1024 + 17, Framing::ContentLength, 65'536},
    };
    // Each case gets a fresh server, so requests from earlier cases never count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        server.handle("/file", testing::serve_pattern(c.size, c.framing));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/file")));
        EXPECT_TRUE(response.body);
        // continue rather than ASSERT, so one broken case does not hide the others.
        if (!response.body) continue;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.final_url, "https://quor.example/file");
        auto body = read_all(*response.body, c.read_piece);
        EXPECT_TRUE(body) << body.error();
        if (!body) continue;
        EXPECT_EQ(body->size(), c.size);
        // Matching the hash of the pattern proves the bytes arrived in order, not just that their
        // count is right.
        EXPECT_EQ(testing::sha256_hex_of(*body), testing::pattern_sha256(c.size));
    }
}

// The first request sets its own user agent and a cache header; the second sets none, to show the
// client's defaults.
TEST(CurlHttpClient, CallerHeadersReplaceTheClientsOwn) {
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, "{}"));
    HttpRequest request = request_for("https://quor.example/apps.json");
    request.headers = {{"Cache-Control", "no-cache"}, {"User-Agent", "quor-Velm-Windows/1.3.0"}};
    HttpResponse response = expect_response(get(server, request));
    ASSERT_TRUE(response.body);

    HttpRequest plain = request_for("https://quor.example/apps.json");
    HttpResponse second = expect_response(get(server, plain));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // Exactly one User-Agent line: the caller's value replaces the client's own instead of being
    // added next to it.
    EXPECT_EQ(requests[0].count_of("User-Agent"), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "quor-Velm-Windows/1.3.0");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("Host"), "quor.example");
    // Without caller headers: the client's own user agent, no cache header.
    EXPECT_EQ(requests[1].count_of("User-Agent"), 1u);
    EXPECT_NE(requests[1].header("User-Agent"), "quor-Velm-Windows/1.3.0");
    EXPECT_EQ(requests[1].count_of("Cache-Control"), 0u);
}

// /hop/N redirects to /hop/N-1; /hop/0 is the file.
void add_redirect_chain(HttpsServer& server, int length) {
    server.handle("/hop/0", testing::reply(200, "arrived"));
    for (int n = 1; n <= length; ++n)
        server.handle("/hop/" + std::to_string(n), testing::redirect("/hop/" + std::to_string(n - 1)));
}

// The limit counts requests, not redirects: limit 3 with chain 2 takes three requests (/hop/2,
// /hop/1, /hop/0) and arrives, while chain 3 would need a fourth and fails after three. Limit 1
// allows no redirect at all.
TEST(CurlHttpClient, FollowsOneRedirectFewerThanItsLimit) {
    struct Case {
        int limit;
        int chain;
        bool arrives;
    };
    const Case cases[] = {
        {3, 0, true}, {3, 2, true}, {3, 3, false}, {3, 6, false}, {5, 4, true}, {5, 5, false}, {1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", chain " + std::to_string(c.chain));
        HttpsServer server;
        // The chain is always built 8 long; each case only picks where in it to start.
        add_redirect_chain(server, 8);
        auto outcome = get(server, request_for("https://quor.example/hop/" + std::to_string(c.chain), c.limit));
        if (c.arrives) {
            HttpResponse response = expect_response(std::move(outcome));
            EXPECT_TRUE(response.body);
            if (!response.body) continue;
            EXPECT_EQ(response.final_url, "https://quor.example/hop/0");
            EXPECT_EQ(read_all(*response.body).value(), "arrived");
            // One request for each hop plus the file itself.
            EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.chain + 1));
        } else {
            const HttpFailure failure = expect_failure(std::move(outcome));
            EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
            EXPECT_NE(failure.text.find("redirect"), std::string::npos) << failure.text;
            // The redirect answer that would be one too many is the last request.
            EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.limit));
        }
    }
}

// A 3xx answer with no Location, or an empty one, is handed back as the answer itself, with its
// status, its body and the original URL.
TEST(CurlHttpClient, ARedirectWithoutTargetIsTheFinalAnswer) {
    struct Case {
        const char* name;
        int status;
        testing::HeaderList headers;
    };
    const Case cases[] = {
        {"302 without Location", 302, {}},
        {"301 with an empty Location", 301, {{"Location", ""}}},
        {"300 without Location", 300, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        server.handle("/apps.json", testing::reply(c.status, "body of the redirect", c.headers));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/apps.json")));
        EXPECT_TRUE(response.body);
        if (!response.body) continue;
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.final_url, "https://quor.example/apps.json");
        EXPECT_EQ(read_all(*response.body).value(), "body of the redirect");
    }
}

// The loopback options send every host to the same local server, so a redirect to another host
// reaches it under that host name, as the Host headers show.
TEST(CurlHttpClient, ReportsTheFinalUrlAfterRedirectsAcrossHosts) {
    HttpsServer server;
    server.handle("/quor/notes/releases/download/v2/setup.exe",
                  testing::redirect("https://objects.githubusercontent.com/store/setup.exe?token=1", 302));
    server.handle("/store/setup.exe", testing::reply(200, "installer"));
    // A 307 to the other host is followed just as the 302 is.
    server.handle("/away", testing::redirect("https://evil.example/x", 307));
    server.handle("/x", testing::reply(200, "elsewhere"));

    HttpResponse response =
        expect_response(get(server, request_for("https://github.com/quor/notes/releases/download/v2/setup.exe", 5)));
    ASSERT_TRUE(response.body);
    EXPECT_EQ(response.final_url, "https://objects.githubusercontent.com/store/setup.exe?token=1");
    EXPECT_EQ(read_all(*response.body).value(), "installer");

    HttpResponse away = expect_response(get(server, request_for("https://quor.example/away")));
    EXPECT_EQ(away.final_url, "https://evil.example/x");
    // Four requests: two from each get, so index 1 and index 3 are the followed hops.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("Host"), "objects.githubusercontent.com");
    EXPECT_EQ(requests[3].header("Host"), "evil.example");
}

// Any status of 400 or more becomes a Status failure that carries the number, kept apart from
// Transport failures.
TEST(CurlHttpClient, StatusesFrom400AreReportedApartFromTransportFailures) {
    for (int status : {400, 403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        HttpsServer server;
        server.handle("/apps.json", testing::reply(status, "error page"));
        const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/apps.json")));
        EXPECT_EQ(failure.kind, HttpFailure::Kind::Status);
        EXPECT_EQ(failure.status, status);
    }
    // Below 400 is an answer to read, whatever it is.
    for (int status : {200, 204, 299, 304, 399}) {
        SCOPED_TRACE(status);
        HttpsServer server;
        // 204 and 304 carry no body under HTTP, so their replies are sent empty.
        server.handle("/apps.json", testing::reply(status, status == 204 || status == 304 ? "" : "text"));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/apps.json")));
        EXPECT_EQ(response.status, status);
    }
}

// /missing has no handler, and the server answers it with 404; that 404 after the redirect is
// reported, not the 302.
TEST(CurlHttpClient, AStatusAfterRedirectsIsTheFinalStatus) {
    HttpsServer server;
    server.handle("/start", testing::redirect("https://evil.example/missing"));
    const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/start")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Status);
    EXPECT_EQ(failure.status, 404);
}

// Each stall comes after the head is sent, so the request succeeds and the time-out shows as a
// failed read.
TEST(CurlHttpClient, AWaitForDataLongerThanTheReadTimeOutFailsTheRead) {
    struct Case {
        const char* name;
        testing::Handler handler;
        std::string delivered_first;
    };
    const Case cases[] = {
        {"stalls before any byte", testing::stall_after("", 1000), ""},
        {"stalls after some bytes", testing::stall_after("first part", 1000), "first part"},
        {"stalls without a length", testing::stall_after("first part", std::nullopt), "first part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        server.handle("/file", c.handler);
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/file"), short_timeout));
        EXPECT_TRUE(response.body);
        if (!response.body) continue;
        std::string received;
        std::vector<char> buffer(4096);
        std::optional<std::string> error;
        // Collects bytes until the read fails or the body ends; only a failure counts as the
        // expected outcome.
        while (true) {
            auto got = response.body->read(buffer);
            if (!got) {
                error = got.error();
                break;
            }
            if (*got == 0) break;
            received.append(buffer.data(), *got);
        }
        EXPECT_EQ(received, c.delivered_first);
        EXPECT_TRUE(error) << "the stalled body ended without a failure";
        if (!error) continue;
        // The message states the read time-out, here short_timeout's 400 ms.
        EXPECT_EQ(*error, "Operation timed out: no data received for 400 milliseconds");
    }
}

// A redirect is followed as soon as its head is complete: its body, which
// nobody reads, can neither hold the request nor time it out.
TEST(CurlHttpClient, ARedirectIsFollowedWithoutWaitingForItsBody) {
    // Both answers stop partway through the redirect's body and then stall: 5 of 100 declared
    // bytes, or a chunk with no last chunk. The test passes only if the client follows as soon as
    // the head is complete.
    struct Case {
        const char* name;
        std::string head_and_body;
    };
    const Case cases[] = {
        {"with a length",
         "HTTP/1.1 302 Found\r\nLocation: https://quor.example/next\r\nContent-Length: 100\r\n\r\nmoved"},
        {"chunked",
         "HTTP/1.1 302 Found\r\nLocation: https://quor.example/next\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nmoved\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        // Written by hand: the server's own heads always close the connection.
        server.handle("/start", [&c](HttpsExchange& exchange) {
            // The stall holds the connection open, so the body never completes and the connection
            // never closes.
            if (exchange.send(c.head_and_body)) exchange.stall();
        });
        server.handle("/next", testing::reply(200, "arrived"));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/start")));
        ASSERT_TRUE(response.body);
        EXPECT_EQ(response.final_url, "https://quor.example/next");
        EXPECT_EQ(read_all(*response.body).value(), "arrived");
    }
}

// The server reads the request and sends nothing, so the request itself fails with the 400 ms read
// time-out.
TEST(CurlHttpClient, AnAnswerThatNeverComesTimesOutTheRequest) {
    HttpsServer server;
    server.handle("/apps.json", [](HttpsExchange& exchange) { exchange.stall(); });
    const HttpFailure failure =
        expect_failure(get(server, request_for("https://quor.example/apps.json"), short_timeout));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    EXPECT_EQ(failure.text, "Operation timed out: no data received for 400 milliseconds");
}

TEST(CurlHttpClient, AHandshakeThatNeverCompletesHitsTheConnectTimeOut) {
    testing::SilentServer silent;
    // No host mapping is added: the loopback options alone send the request to the silent port.
    CurlClientOptions options = testing::loopback_client_options(silent.port(), short_timeout);
    const HttpFailure failure =
        expect_failure(make_curl_http_client(options)->get(request_for("https://quor.example/")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    // Only the word is checked, since the exact text of this failure is not fixed here.
    EXPECT_NE(failure.text.find("timeout"), std::string::npos) << failure.text;
}

// The read must fail rather than report a clean end, and only after handing over the bytes that
// did arrive.
TEST(CurlHttpClient, AConnectionCutMidBodyFailsTheReadAfterTheBytesThatCame) {
    HttpsServer server;
    server.handle("/file", testing::cut_after("half of it", 5000));
    HttpResponse response = expect_response(get(server, request_for("https://quor.example/file")));
    ASSERT_TRUE(response.body);
    std::string received;
    std::vector<char> buffer(4096);
    while (true) {
        auto got = response.body->read(buffer);
        if (!got) {
            EXPECT_FALSE(got.error().empty());
            break;
        }
        // A read of 0 would mean the body ended normally, which a cut connection must not.
        ASSERT_NE(*got, 0u) << "a cut body read as complete";
        received.append(buffer.data(), *got);
    }
    EXPECT_EQ(received, "half of it");
}

// Both refusals happen during the TLS handshake, so the server never records a request.
TEST(CurlHttpClient, RefusesServersItCannotTrustBeforeSendingTheRequest) {
    struct Case {
        const char* name;
        ServerIdentity identity;
        const char* expected_words;
    };
    const Case cases[] = {
        {"certificate for another host", ServerIdentity::WrongHost, "host name"},
        {"certificate from an unknown issuer", ServerIdentity::UntrustedIssuer, "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server(c.identity);
        server.handle("/apps.json", testing::reply(200, "{}"));
        const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/apps.json")));
        EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
        EXPECT_NE(failure.text.find(c.expected_words), std::string::npos) << failure.text;
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST(CurlHttpClient, TrustsTheSystemRootsWhenNoCaFileIsGiven) {
    // The test CA is in no system store, so the same server is refused.
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, "{}"));
    CurlClientOptions options = options_for(server);
    // Without a CA file the client falls back to the system roots, which do not hold the test CA.
    options.ca_file.reset();
    const HttpFailure failure =
        expect_failure(make_curl_http_client(options)->get(request_for("https://quor.example/apps.json")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    EXPECT_TRUE(server.requests().empty());
}

// The proxy variables point at port 9 on loopback, so a client that honoured them would fail to
// connect. The no-proxy variables are cleared so that nothing exempts the request.
TEST(CurlHttpClient, UsesNoProxyWhateverTheEnvironmentSays) {
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, "direct"));
    // A proxy that would refuse every connection.
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    HttpResponse response = expect_response(get(server, request_for("https://quor.example/apps.json")));
    // The variables are cleared again after the request, so later tests in the same process do not
    // see them.
    for (const char* name : names) unsetenv(name);
    ASSERT_TRUE(response.body);
    EXPECT_EQ(read_all(*response.body).value(), "direct");
}

// The server sends 64 KiB blocks until it is held back, with a cap of 1 GiB, and reports how much
// it sent through the promise.
TEST(CurlHttpClient, AReaderThatStopsReadingHoldsTheServerBack) {
    HttpsServer server;
    std::promise<std::uint64_t> sent_before_held_back;
    server.handle("/endless", [&](HttpsExchange& exchange) {
        if (!exchange.send_head(200)) return;
        const std::string block = testing::pattern_bytes(0, 64 * 1024);
        sent_before_held_back.set_value(exchange.send_until_held_back(block, std::uint64_t{1} << 30));
        exchange.stall();
    });
    HttpResponse response = expect_response(get(server, request_for("https://quor.example/endless")));
    ASSERT_TRUE(response.body);
    std::vector<char> buffer(65'536);
    std::uint64_t read = 0;
    while (read < 1024 * 1024) read += response.body->read(buffer).value();
    // Now the reader holds the body without reading: the client's queue, its
    // own buffer and the sockets fill up, and the server can send no more.
    const std::uint64_t sent = sent_before_held_back.get_future().get();
    // Well under the 1 GiB offered: the client must have stopped taking bytes once its queue was
    // full.
    EXPECT_LT(sent, std::uint64_t{64} << 20) << "the client kept taking data that nobody read";
    // Dropping the body ends the transfer while the server is still alive.
    response.body.reset();
}

// Each response is dropped unread at the end of its round, which must end its transfer so the next
// round, and the server's shutdown, can go on.
TEST(CurlHttpClient, DroppingAnUnreadResponseEndsTheTransfer) {
    HttpsServer server;
    server.handle("/endless", testing::endless("x"));
    for (int round = 0; round < 3; ++round) {
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/endless")));
        ASSERT_TRUE(response.body);
    }
    // Each server handler saw its client leave; stopping the server joins them.
    EXPECT_EQ(server.requests().size(), 3u);
}

// What one exchange came to, taken apart on the thread that ran it.
struct Exchanged {
    std::optional<HttpFailure> failure;
    int status = 0;
    std::string final_url;
    std::string body;
    std::optional<std::string> read_error;
};

// Reads the whole body on the calling thread and stops at the first read error, keeping whatever
// arrived before it.
Exchanged exchange_with(const CurlClientOptions& options, const HttpRequest& request) {
    Exchanged result;
    HttpOutcome outcome = make_curl_http_client(options)->get(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        result.failure = *failure;
        return result;
    }
    HttpResponse& response = std::get<HttpResponse>(outcome);
    result.status = response.status;
    result.final_url = response.final_url;
    if (!response.body) return result;
    std::vector<char> buffer(65'536);
    while (true) {
        auto got = response.body->read(buffer);
        if (!got) {
            result.read_error = got.error();
            return result;
        }
        if (*got == 0) return result;
        result.body.append(buffer.data(), *got);
    }
}

// Runs the exchange on a thread of its own. A client that hangs fails the
// test instead of holding the run: after a generous bound `release` (which
// stops the server) lets it go, and nothing is answered.
std::optional<Exchanged> exchange_within_bound(const CurlClientOptions& options, const HttpRequest& request,
                                               const std::function<void()>& release) {
    auto future = std::async(std::launch::async, [&] { return exchange_with(options, request); });
    // 20 seconds is far beyond any wait the tests mean to take.
    if (future.wait_for(20s) == std::future_status::ready) return future.get();
    // The callers' release destroys the server, which should end a hung exchange; the result is
    // then discarded.
    release();
    future.wait();
    return std::nullopt;
}

// A redirect answer whose Location value is written as given, with a body.
testing::Handler redirect_with_body(std::string location, std::string body) {
    return [location = std::move(location), body = std::move(body)](HttpsExchange& exchange) {
        // The length is taken from the body, and the body is sent only if the head went out.
        if (exchange.send_head(302, {{"Location", location}, {"Content-Length", std::to_string(body.size())}}))
            exchange.send(body);
    };
}

// A redirect answer that names a target and then sends its body without end.
testing::Handler redirect_with_endless_body(std::string location) {
    // No length is given, so the body ends only when a send fails, which is when the client has
    // left.
    return [location = std::move(location)](HttpsExchange& exchange) {
        if (!exchange.send_head(302, {{"Location", location}})) return;
        const std::string block = testing::pattern_bytes(0, 64 * 1024);
        while (exchange.send(block)) {}
    };
}

// FinalAnswer: the 302 is returned with its whole body. Arrives: the redirect is followed to
// /next. TimesOut: the short read time-out fires. Fails: some Transport failure. A Location made
// only of white space counts as no target.
TEST(CurlHttpClient, EveryHostileAnswerEndsAndOnlyARedirectWithATargetIsFollowed) {
    enum class Expect { FinalAnswer, Arrives, TimesOut, Fails };
    struct Case {
        const char* name;
        testing::Handler start;
        Expect expect;
    };
    // Larger than the client's queue: a body nobody reads would hold it.
    const std::string big_body = testing::pattern_bytes(0, 3 * 1024 * 1024);
    const Case cases[] = {
        {"Location of a vertical tab", redirect_with_body("\v", big_body), Expect::FinalAnswer},
        {"Location of a form feed", redirect_with_body("\f", big_body), Expect::FinalAnswer},
        {"Location of mixed white space", redirect_with_body(" \t\v\f ", big_body), Expect::FinalAnswer},
        {"empty Location", redirect_with_body("", big_body), Expect::FinalAnswer},
        {"relative Location", redirect_with_body("next", big_body), Expect::Arrives},
        {"relative Location inside white space", redirect_with_body("\v/next\f", big_body), Expect::Arrives},
        {"a redirect body that never ends", redirect_with_endless_body("/next"), Expect::Arrives},
        {"a server that stops in the middle of the head",
         [](HttpsExchange& e) {
             // The head stops in the middle of the Location line, and the stall keeps the
             // connection open.
             if (e.send("HTTP/1.1 302 Found\r\nLocation: /ne")) e.stall();
         },
         Expect::TimesOut},
        {"a redirect head that never ends",
         testing::endless_head("HTTP/1.1 302 Found\r\nLocation: /next\r\n", "X-Pad: 0123456789\r\n", 0ms),
         Expect::Fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        server->handle("/start", c.start);
        server->handle("/next", testing::reply(200, "arrived"));
        // Only the case expected to time out uses the short time-out; every other case gets the
        // generous one.
        const auto result =
            exchange_within_bound(options_for(*server,
                                              c.expect == Expect::TimesOut ? short_timeout : testing::generous_timeout),
                                  request_for("https://quor.example/start"), [&] { server.reset(); });
        // No result means the 20 second bound ran out.
        if (!result) {
            ADD_FAILURE() << "the request never ended";
            continue;
        }
        switch (c.expect) {
            case Expect::FinalAnswer:
                EXPECT_FALSE(result->failure) << result->failure->text;
                EXPECT_EQ(result->status, 302);
                EXPECT_EQ(result->final_url, "https://quor.example/start");
                EXPECT_FALSE(result->read_error) << *result->read_error;
                // The whole body, larger than the client's queue, was read, and no request reached
                // /next.
                EXPECT_EQ(result->body.size(), big_body.size());
                EXPECT_EQ(server->requests().size(), 1u);
                break;
            case Expect::Arrives:
                EXPECT_FALSE(result->failure) << result->failure->text;
                EXPECT_EQ(result->status, 200);
                EXPECT_EQ(result->final_url, "https://quor.example/next");
                EXPECT_EQ(result->body, "arrived");
                break;
            case Expect::TimesOut:
                ASSERT_TRUE(result->failure);
                EXPECT_EQ(result->failure->text, "Operation timed out: no data received for 400 milliseconds");
                break;
            case Expect::Fails:
                ASSERT_TRUE(result->failure);
                EXPECT_EQ(result->failure->kind, HttpFailure::Kind::Transport);
                EXPECT_FALSE(result->failure->text.empty());
                break;
        }
    }
}

// With a 1 second read time-out, any arriving byte must restart the wait. Trickling 8 KiB in
// 200-byte pieces every 50 ms takes about 2 seconds, and 56 header bytes at 200 ms each take about
// 11 seconds, both far past 1 second in all, yet neither may time out.
TEST(CurlHttpClient, AnyBytesOnTheConnectionRestartTheReadTimeOut) {
    struct Case {
        const char* name;
        testing::Handler serve;
        std::string body;
        std::optional<std::string> read_error;
    };
    const std::string body = testing::pattern_bytes(0, 8 * 1024);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const Case cases[] = {
        {"a body record that arrives 200 bytes every 50 ms",
         [&](HttpsExchange& e) {
             if (e.send(head)) e.send_trickled(body, 200, 50ms);
         },
         body, std::nullopt},
        {"a whole answer in one record, 200 bytes every 50 ms",
         [&](HttpsExchange& e) { e.send_trickled(head + body, 200, 50ms); }, body, std::nullopt},
        {"one header byte every 200 ms",
         testing::byte_by_byte("HTTP/1.1 200 OK\r\n", "X-Slow: abcdef\r\n", "Content-Length: 2\r\n\r\nok", 200ms), "ok",
         std::nullopt},
        {"a true stall after trickled bytes",
         [&](HttpsExchange& e) {
             // 1,000 bytes arrive, then the stall lasts past 1 second, so the read fails after
             // those bytes.
             if (e.send(head) && e.send_trickled(body.substr(0, 1000), 200, 50ms)) e.stall();
         },
         body.substr(0, 1000), "Operation timed out: no data received for 1 second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        server->handle("/file", c.serve);
        const auto result = exchange_within_bound(options_for(*server, 1s), request_for("https://quor.example/file"),
                                                  [&] { server.reset(); });
        ASSERT_TRUE(result) << "the request never ended";
        // The request itself always succeeds here; a time-out can only show up as a read error.
        EXPECT_FALSE(result->failure) << result->failure->text;
        EXPECT_EQ(result->body, c.body);
        EXPECT_EQ(result->read_error, c.read_error);
    }
}

// Limits of 10, 100,000 and 1,048,577 bytes against an endless body: exactly the limit is read,
// then a clean end, then the server sees its connection closed.
TEST(CurlHttpClient, TakesAtMostTheBodyLimitAndThenClosesTheConnection) {
    for (const std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{100'000}, std::uint64_t{1'048'577}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        HttpsServer server;
        server.handle("/endless", testing::endless("0123456789abcdef"));
        HttpRequest request = request_for("https://quor.example/endless");
        request.body_limit = limit;
        HttpResponse response = expect_response(get(server, request));
        ASSERT_TRUE(response.body);
        std::uint64_t taken = 0;
        std::vector<char> buffer(65'536);
        while (true) {
            auto got = response.body->read(buffer);
            ASSERT_TRUE(got) << got.error();
            if (*got == 0) break;
            taken += *got;
            // Checked after every read, so a single read that overshoots the limit fails at once.
            ASSERT_LE(taken, limit);
        }
        EXPECT_EQ(taken, limit);
        // The response is still held, yet the server saw its connection end.
        EXPECT_TRUE(server.wait_for_finished(1, 20s)) << "the connection stayed open";
    }
    // A body that ends at or before the limit reads whole.
    for (const std::uint64_t size : {std::uint64_t{99'999}, std::uint64_t{100'000}}) {
        SCOPED_TRACE("body of " + std::to_string(size));
        HttpsServer server;
        server.handle("/file", testing::serve_pattern(size));
        HttpRequest request = request_for("https://quor.example/file");
        request.body_limit = 100'000;
        HttpResponse response = expect_response(get(server, request));
        ASSERT_TRUE(response.body);
        auto body = read_all(*response.body);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(testing::sha256_hex_of(*body), testing::pattern_sha256(size));
    }
}

// A redirect to any scheme but https is returned as the 302 itself, with the final URL set to its
// target. The scheme is lower-cased and an explicit port 80 is kept.
TEST(CurlHttpClient, ARedirectToAnythingButHttpsIsNotFollowed) {
    struct Case {
        const char* location;
        const char* final_url;
    };
    const Case cases[] = {
        {"http://evil.example/hop", "http://evil.example/hop"},
        {"HTTP://evil.example/hop", "http://evil.example/hop"},
        {"http://evil.example:80/hop", "http://evil.example:80/hop"},
        {"ftp://evil.example/hop", "ftp://evil.example/hop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Were the hop taken, it would lead back to an allowed host.
        testing::PlainHttpServer plain(
            "HTTP/1.1 302 Found\r\nLocation: https://quor.example/next\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
        HttpsServer server;
        server.handle("/start", testing::redirect(c.location));
        server.handle("/next", testing::reply(200, "arrived"));
        CurlClientOptions options = options_for(server);
        options.connect_to.insert(options.connect_to.begin(), plain.connect_to("evil.example"));
        // Release does nothing: both servers are locals that end with the loop.
        const auto result = exchange_within_bound(options, request_for("https://quor.example/start"), [] {});
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->failure) << result->failure->text;
        EXPECT_EQ(result->status, 302);
        EXPECT_EQ(result->final_url, c.final_url);
        EXPECT_EQ(plain.connections(), 0);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// A single header line of 2,000,000 bytes and a head that never ends both fail with the same
// message about the head.
TEST(CurlHttpClient, AHeadTooLargeIsNamedAsSuch) {
    struct Case {
        const char* name;
        testing::Handler serve;
    };
    const Case cases[] = {
        {"one header line of 2 MB",
         [](HttpsExchange& e) {
             e.send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(2'000'000, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
         }},
        {"a head that never ends", testing::endless_head("HTTP/1.1 200 OK\r\n", "X-Pad: 0123456789\r\n", 0ms)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        server->handle("/file", c.serve);
        // No wait matters here: generous time-outs keep a busy machine out of it.
        const auto result = exchange_within_bound(options_for(*server, 5s), request_for("https://quor.example/file"),
                                                  [&] { server.reset(); });
        ASSERT_TRUE(result) << "the request never ended";
        ASSERT_TRUE(result->failure);
        EXPECT_EQ(result->failure->kind, HttpFailure::Kind::Transport);
        EXPECT_EQ(result->failure->text, "the answer's head is too large");
    }
}

// The text of whatever ended an exchange early: a refused request or a failed read.
std::optional<std::string> failure_text_of(const Exchanged& result) {
    if (result.failure) return result.failure->text;
    return result.read_error;
}

// Chunked framing with Connection: close, shared by the trailer and chunk tests below.
const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

// Each trailer line is 113 bytes, so the last case sends 2,000 lines, 226,000 bytes, in the head
// and as many again as trailers. Either set alone fits, but together they fail, so head and
// trailers share one bound, and the body limit does not widen it.
TEST(CurlHttpClient, TrailersCountAgainstTheBoundOfTheHead) {
    struct Case {
        const char* name;
        testing::Handler serve;
        std::optional<std::uint64_t> body_limit;
        std::optional<std::string> failure;
    };
    const std::string trailer_line = "X-Trailer: " + std::string(100, 't') + "\r\n";
    const Case cases[] = {
        {"a few trailers",
         [](HttpsExchange& e) { e.send(chunked_head + "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n"); }, std::nullopt,
         std::nullopt},
        {"trailer lines without end", testing::endless_head(chunked_head + "5\r\nhello\r\n0\r\n", trailer_line, 0ms),
         std::nullopt, "the answer's trailers are too large"},
        {"trailer lines without end, the body under its limit",
         testing::endless_head(chunked_head + "5\r\nhello\r\n0\r\n", trailer_line, 0ms), 1'048'577,
         "the answer's trailers are too large"},
        {"a large head, then trailers that would fit alone",
         [&](HttpsExchange& e) {
             std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
             for (int i = 0; i < 2'000; ++i) head += trailer_line;
             std::string trailers;
             for (int i = 0; i < 2'000; ++i) trailers += trailer_line;
             if (e.send(head + "\r\n5\r\nhello\r\n0\r\n" + trailers + "\r\n")) e.stall();
         },
         std::nullopt, "the answer's trailers are too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        server->handle("/file", c.serve);
        HttpRequest request = request_for("https://quor.example/file");
        request.body_limit = c.body_limit;
        // No wait matters here: generous time-outs keep a busy machine out of it.
        const auto result = exchange_within_bound(options_for(*server, 5s), request, [&] { server.reset(); });
        if (!result) {
            ADD_FAILURE() << "the request never ended";
            continue;
        }
        EXPECT_EQ(failure_text_of(*result), c.failure);
        // In every case the body "hello" comes through before any failure over the trailers.
        EXPECT_EQ(result->body, "hello");
    }
}

// "the body, compressed" in gzip.
const std::string gzip_body = {'\x1f', '\x8b', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x03',
                               '\x2b', '\xc9', '\x48', '\x55', '\x48', '\xca', '\x4f', '\xa9', '\xd4', '\x51',
                               '\x48', '\xce', '\xcf', '\x2d', '\x28', '\x4a', '\x2d', '\x2e', '\x4e', '\x4d',
                               '\x01', '\x00', '\x1a', '\x55', '\x79', '\x2e', '\x14', '\x00', '\x00', '\x00'};

// Frames bytes as one chunk with a hexadecimal size line; 255 bytes, for example, get the line
// "ff\r\n".
std::string chunk_of(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// Any transfer coding besides chunked is refused, whether it comes before chunked, on its own line
// or alone. Chunked is matched regardless of case and surrounding spaces.
TEST(CurlHttpClient, OnlyAChunkedTransferEncodingIsTaken) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> failure;
        std::string body;
    };
    const std::string refused = "the answer uses a transfer encoding other than chunked";
    const Case cases[] = {
        {"gzip, then chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunk_of(gzip_body) + "0\r\n\r\n", refused,
         ""},
        {"gzip and chunked on two lines",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk_of(gzip_body) +
             "0\r\n\r\n",
         refused, ""},
        {"gzip alone, until the connection ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + gzip_body,
         refused, ""},
        {"a coding of no known name",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-pack, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", refused, ""},
        {"chunked in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         std::nullopt, "hello"},
        // Content codings are never undone: the body comes as it was sent.
        {"a gzip content encoding",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip_body.size()) +
             "\r\n\r\n" + gzip_body,
         std::nullopt, gzip_body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        // c is captured by reference; the handler runs while the loop's case still exists.
        server->handle("/file", [&c](HttpsExchange& e) { e.send(c.answer); });
        const auto result = exchange_within_bound(options_for(*server, 5s), request_for("https://quor.example/file"),
                                                  [&] { server.reset(); });
        if (!result) {
            ADD_FAILURE() << "the request never ended";
            continue;
        }
        EXPECT_EQ(failure_text_of(*result), c.failure);
        EXPECT_EQ(result->body, c.body);
    }
}

// Both answers stall after sending, so the failure comes from parsing the chunked body, not from
// the connection ending. "0x10" is not a valid chunk size, and a 1,000,000-byte trailer line is
// too large.
TEST(CurlHttpClient, AMalformedOrOversizedChunkIsNamedAsSuch) {
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"a chunk size written in C", chunked_head + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n"},
        {"one trailer line of 1 MB",
         chunked_head + "5\r\nhello\r\n0\r\nX-Big: " + std::string(1'000'000, 'a') + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<HttpsServer>();
        server->handle("/file", [&c](HttpsExchange& e) {
            if (e.send(c.answer)) e.stall();
        });
        const auto result = exchange_within_bound(options_for(*server, 5s), request_for("https://quor.example/file"),
                                                  [&] { server.reset(); });
        if (!result) {
            ADD_FAILURE() << "the request never ended";
            continue;
        }
        EXPECT_EQ(failure_text_of(*result), "the answer's chunked encoding is malformed or too large");
    }
}

TEST(CurlByteQueue, KeepsOrderAcrossTheEndOfItsRing) {
    // A ring of 8 bytes.
    curl_detail::ByteQueue queue(8);
    std::string out;
    auto pop = [&](std::size_t count) {
        std::string piece(count, '\0');
        // pop returns how many bytes it copied, and resize trims the piece to that count.
        piece.resize(queue.pop(piece));
        out += piece;
    };
    ASSERT_TRUE(queue.can_take(5));
    queue.push(std::string_view("abcde"));
    pop(3);
    // 5 pushed and 3 popped leave 2 held, so there is room for 6 bytes but not 7.
    EXPECT_TRUE(queue.can_take(6));
    EXPECT_FALSE(queue.can_take(7));
    queue.push(std::string_view("fghijk"));  // wraps around
    // Drains all 8 held bytes, "de" plus "fghijk", in order across the end of the ring.
    pop(100);
    EXPECT_EQ(out, "abcdefghijk");
    EXPECT_TRUE(queue.empty());
    // An empty queue takes a piece larger than its capacity.
    ASSERT_TRUE(queue.can_take(20));
    queue.push(std::string_view("0123456789abcdefghij"));
    out.clear();
    pop(20);
    EXPECT_EQ(out, "0123456789abcdefghij");
}

}  // namespace
}  // namespace velm
