// The libcurl client against the local HTTPS server, reached under the
// production host names through connect-to.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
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

constexpr std::chrono::milliseconds short_timeout = 400ms;

CurlClientOptions options_for(const HttpsServer& server) {
    // Named hosts first, then every other host too: no test reaches past loopback.
    CurlClientOptions options = testing::loopback_client_options(server.port(), short_timeout);
    options.connect_to.insert(options.connect_to.begin(), server.connect_to("quor.example"));
    return options;
}

HttpRequest request_for(std::string url, int redirect_limit = 3) {
    HttpRequest request;
    request.url = std::move(url);
    request.redirect_limit = redirect_limit;
    return request;
}

HttpOutcome get(const HttpsServer& server, const HttpRequest& request) {
    return make_curl_http_client(options_for(server))->get(request);
}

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

HttpResponse expect_response(HttpOutcome outcome) {
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        ADD_FAILURE() << "request failed: " << failure->text << " status " << failure->status;
        return {};
    }
    return std::move(std::get<HttpResponse>(outcome));
}

HttpFailure expect_failure(HttpOutcome outcome) {
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) return *failure;
    ADD_FAILURE() << "request unexpectedly answered " << std::get<HttpResponse>(outcome).status;
    return {};
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        server.handle("/file", testing::serve_pattern(c.size, c.framing));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/file")));
        EXPECT_TRUE(response.body);
        if (!response.body) continue;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.final_url, "https://quor.example/file");
        auto body = read_all(*response.body, c.read_piece);
        EXPECT_TRUE(body) << body.error();
        if (!body) continue;
        EXPECT_EQ(body->size(), c.size);
        EXPECT_EQ(testing::sha256_hex_of(*body), testing::pattern_sha256(c.size));
    }
}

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
        add_redirect_chain(server, 8);
        auto outcome = get(server, request_for("https://quor.example/hop/" + std::to_string(c.chain), c.limit));
        if (c.arrives) {
            HttpResponse response = expect_response(std::move(outcome));
            EXPECT_TRUE(response.body);
            if (!response.body) continue;
            EXPECT_EQ(response.final_url, "https://quor.example/hop/0");
            EXPECT_EQ(read_all(*response.body).value(), "arrived");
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

TEST(CurlHttpClient, ReportsTheFinalUrlAfterRedirectsAcrossHosts) {
    HttpsServer server;
    server.handle("/quor/notes/releases/download/v2/setup.exe",
                  testing::redirect("https://objects.githubusercontent.com/store/setup.exe?token=1", 302));
    server.handle("/store/setup.exe", testing::reply(200, "installer"));
    server.handle("/away", testing::redirect("https://evil.example/x", 307));
    server.handle("/x", testing::reply(200, "elsewhere"));

    HttpResponse response =
        expect_response(get(server, request_for("https://github.com/quor/notes/releases/download/v2/setup.exe", 5)));
    ASSERT_TRUE(response.body);
    EXPECT_EQ(response.final_url, "https://objects.githubusercontent.com/store/setup.exe?token=1");
    EXPECT_EQ(read_all(*response.body).value(), "installer");

    HttpResponse away = expect_response(get(server, request_for("https://quor.example/away")));
    EXPECT_EQ(away.final_url, "https://evil.example/x");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("Host"), "objects.githubusercontent.com");
    EXPECT_EQ(requests[3].header("Host"), "evil.example");
}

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
        server.handle("/apps.json", testing::reply(status, status == 204 || status == 304 ? "" : "text"));
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/apps.json")));
        EXPECT_EQ(response.status, status);
    }
}

TEST(CurlHttpClient, AStatusAfterRedirectsIsTheFinalStatus) {
    HttpsServer server;
    server.handle("/start", testing::redirect("https://evil.example/missing"));
    const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/start")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Status);
    EXPECT_EQ(failure.status, 404);
}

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
        HttpResponse response = expect_response(get(server, request_for("https://quor.example/file")));
        EXPECT_TRUE(response.body);
        if (!response.body) continue;
        std::string received;
        std::vector<char> buffer(4096);
        std::optional<std::string> error;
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
        EXPECT_EQ(*error, "Operation timed out: no data received for 400 milliseconds");
    }
}

// A redirect on a connection that stays open has its body read (and dropped)
// before the next hop; a stall there is a wait for data like any other.
TEST(CurlHttpClient, ARedirectWhoseBodyStallsTimesOutTheRequest) {
    struct Case {
        const char* name;
        std::string head_and_body;
    };
    const Case cases[] = {
        {"with a length", "HTTP/1.1 302 Found\r\nLocation: https://quor.example/next\r\nContent-Length: 100\r\n\r\nmoved"},
        {"chunked", "HTTP/1.1 302 Found\r\nLocation: https://quor.example/next\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        // Written by hand: the server's own heads always close the connection.
        server.handle("/start", [&c](HttpsExchange& exchange) {
            if (exchange.send(c.head_and_body)) exchange.stall();
        });
        server.handle("/next", testing::reply(200, "arrived"));
        const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/start")));
        EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
        EXPECT_EQ(failure.text, "Operation timed out: no data received for 400 milliseconds");
    }
}

TEST(CurlHttpClient, AnAnswerThatNeverComesTimesOutTheRequest) {
    HttpsServer server;
    server.handle("/apps.json", [](HttpsExchange& exchange) { exchange.stall(); });
    const HttpFailure failure = expect_failure(get(server, request_for("https://quor.example/apps.json")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    EXPECT_EQ(failure.text, "Operation timed out: no data received for 400 milliseconds");
}

TEST(CurlHttpClient, AHandshakeThatNeverCompletesHitsTheConnectTimeOut) {
    testing::SilentServer silent;
    CurlClientOptions options = testing::loopback_client_options(silent.port(), short_timeout);
    const HttpFailure failure = expect_failure(make_curl_http_client(options)->get(request_for("https://quor.example/")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    EXPECT_NE(failure.text.find("timeout"), std::string::npos) << failure.text;
}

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
        ASSERT_NE(*got, 0u) << "a cut body read as complete";
        received.append(buffer.data(), *got);
    }
    EXPECT_EQ(received, "half of it");
}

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
    options.ca_file.reset();
    const HttpFailure failure = expect_failure(make_curl_http_client(options)->get(request_for("https://quor.example/apps.json")));
    EXPECT_EQ(failure.kind, HttpFailure::Kind::Transport);
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpClient, UsesNoProxyWhateverTheEnvironmentSays) {
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, "direct"));
    // A proxy that would refuse every connection.
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    HttpResponse response = expect_response(get(server, request_for("https://quor.example/apps.json")));
    for (const char* name : names) unsetenv(name);
    ASSERT_TRUE(response.body);
    EXPECT_EQ(read_all(*response.body).value(), "direct");
}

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
    EXPECT_LT(sent, std::uint64_t{64} << 20) << "the client kept taking data that nobody read";
    response.body.reset();
}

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

TEST(CurlByteQueue, KeepsOrderAcrossTheEndOfItsRing) {
    curl_detail::ByteQueue queue(8);
    std::string out;
    auto pop = [&](std::size_t count) {
        std::string piece(count, '\0');
        piece.resize(queue.pop(piece));
        out += piece;
    };
    ASSERT_TRUE(queue.can_take(5));
    queue.push(std::string_view("abcde"));
    pop(3);
    EXPECT_TRUE(queue.can_take(6));
    EXPECT_FALSE(queue.can_take(7));
    queue.push(std::string_view("fghijk"));  // wraps around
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
