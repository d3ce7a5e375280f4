// The catalogue fetch against the local HTTPS server standing in for
// quor.example (and for the hosts that redirects lead to), with a private
// data folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "catalog/catalog_fetch.h"
#include "catalog/data_dir.h"
#include "platform/curl/curl_http_client.h"
#include "support/loopback_client.h"
#include "support/https_server.h"
#include "support/sample_catalog.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::HttpsExchange;
using testing::HttpsServer;
using testing::ServerIdentity;

// The time-out of the failure cases that are answers that never come.
constexpr std::chrono::milliseconds read_timeout = 400ms;
// Must equal the detail text exactly. The failure test compares each case's detail with this
// string to decide which cases get the 400 ms time-out.
constexpr const char* read_timeout_text = "Operation timed out: no data received for 400 milliseconds";

// Points a curl client at the loopback server's port with the given time-outs. The connect
// time-out stays at 2 s whatever the read time-out is.
HttpClientFactory client_for(const HttpsServer& server,
                             std::chrono::milliseconds timeouts = testing::generous_timeout) {
    CurlClientOptions options = testing::loopback_client_options(server.port(), timeouts);
    options.connect_timeout = 2s;
    return curl_http_client_factory(options);
}

// A body of exactly `size` bytes that is not valid UTF-8 only in its last
// bytes: the first byte of a three-byte character right at `cut`.
std::string text_with_character_at(std::size_t cut, std::size_t size) {
    // For example, cut = max_app_list_size and size = max_app_list_size + 100 gives '{', spaces,
    // and at index cut the three bytes of one character, so the limit falls just before a
    // multi-byte sequence. replace keeps the length at size.
    std::string text(size, ' ');
    text[0] = '{';
    text.replace(cut, 3, "\xE2\x82\xAC");
    return text;
}

// One way for the live fetch to fail. serve installs the server's handlers, and identity picks the
// certificate the server presents. detail_contains defaults to empty, which find() matches at
// position 0, so it only narrows the check when set.
struct FailureCase {
    const char* name;
    std::function<void(HttpsServer&)> serve;
    std::string detail;  // empty: checked by `detail_contains`
    std::string detail_contains = {};
    ServerIdentity identity = ServerIdentity::Trusted;
};

// list is captured by copy in the lambdas that need it, so each handler owns its body text after
// this function returns.
std::vector<FailureCase> failure_cases() {
    const std::string list = testing::sample_catalog_text();
    return {
        {"404", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(404, "gone")); },
         "quor.example answered 404"},
        {"500", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(500, "server error")); },
         "quor.example answered 500"},
        {"certificate for another host", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, "{}")); }, "",
         "host name", ServerIdentity::WrongHost},
        {"certificate from an unknown issuer",
         [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, "{}")); }, "", "certificate",
         ServerIdentity::UntrustedIssuer},
        {"a third redirect answer",
         [](HttpsServer& s) {
             // Three redirect hops before the list. Taken with the live test, which succeeds after
             // two hops, this sets the redirect limit at two.
             s.handle("/apps.json", testing::redirect("/r1"));
             s.handle("/r1", testing::redirect("/r2"));
             s.handle("/r2", testing::redirect("/r3"));
             s.handle("/r3", testing::reply(200, testing::sample_catalog_text()));
         },
         "", "redirect"},
        {"redirect to a foreign host",
         [list](HttpsServer& s) {
             // /list is served, so if the redirect to the foreign host were followed the list
             // would arrive. The expected "unexpected redirect" shows the host is rejected
             // instead.
             s.handle("/apps.json", testing::redirect("https://evil.example/list"));
             s.handle("/list", testing::reply(200, list));
         },
         "unexpected redirect"},
        {"redirect to a foreign host that answers 404",
         [](HttpsServer& s) { s.handle("/apps.json", testing::redirect("https://evil.example/missing")); },
         "quor.example answered 404"},
        {"an answer that never comes",
         [](HttpsServer& s) { s.handle("/apps.json", [](HttpsExchange& e) { e.stall(); }); }, read_timeout_text},
        {"a body that stalls",
         [list](HttpsServer& s) { s.handle("/apps.json", testing::stall_after(list.substr(0, 50), list.size())); },
         read_timeout_text},
        {"a connection cut mid-body",
         [list](HttpsServer& s) { s.handle("/apps.json", testing::cut_after(list.substr(0, 50), list.size())); }, "",
         "transfer closed"},
        {"not UTF-8",
         [](HttpsServer& s) {
             // The "generated" bytes are not valid UTF-8, and the whole body is expected to be
             // refused with the stream's UTF-8 error.
             s.handle("/apps.json", testing::reply(200, "{\"schema\":1,\"generated\":\"\xC0\xAF\",\"apps\":[]}"));
         },
         "stream did not contain valid UTF-8"},
        {"one byte too large",
         [](HttpsServer& s) {
             // One byte over max_app_list_size must fail. The live test accepts exactly
             // max_app_list_size, so the limit is inclusive.
             s.handle("/apps.json", testing::reply(200, testing::sample_catalog_text_of_size(max_app_list_size + 1)));
         },
         "the app list is too large"},
        {"far too large, without end", [](HttpsServer& s) { s.handle("/apps.json", testing::endless("          ")); },
         "the app list is too large"},
        {"too large, cut inside a character at the limit",
         [](HttpsServer& s) {
             // The body is over the limit, yet the expected detail is the UTF-8 error, not the
             // size error.
             s.handle("/apps.json",
                      testing::reply(200, text_with_character_at(max_app_list_size, max_app_list_size + 100)));
         },
         "stream did not contain valid UTF-8"},
        {"empty answer with 204", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(204, "")); },
         "The app list isn't valid JSON"},
        {"not JSON", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, "<html>")); },
         "The app list isn't valid JSON"},
        {"schema 2", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, R"({"schema":2,"apps":[]})")); },
         "The app list uses format 2; this version of Velm understands 1. Update Velm."},
        {"no schema", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, R"({"apps":[]})")); },
         "The app list uses format -1; this version of Velm understands 1. Update Velm."},
        {"no apps", [](HttpsServer& s) { s.handle("/apps.json", testing::reply(200, R"({"schema":1})")); },
         "The app list has no apps"},
    };
}

// Each failure runs twice. With a saved list the result is "offline" with the saved two apps, and
// the cache file is unchanged. Without one the result is "unavailable" with no catalog, and no
// cache file is created. Neither run may leave the temporary file behind.
TEST(CatalogFetch, EachFailureFallsBackToTheSavedListAndNamesTheFailure) {
    const std::string saved = testing::sample_catalog_text();
    for (const FailureCase& c : failure_cases()) {
        for (const bool has_saved_list : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (has_saved_list ? ", with a saved list" : ", without a saved list"));
            testing::ScopedDataFolder sandbox;
            // The saved list is written before the server starts, so the fetch finds it only as a
            // fallback.
            if (has_saved_list) testing::write_whole_file(catalog_cache_path(sandbox.data_dir()), saved);
            HttpsServer server(c.identity);
            c.serve(server);

            // Only the answers that never come wait for the short time-out.
            const auto timeouts = c.detail == read_timeout_text ? read_timeout : testing::generous_timeout;
            const FetchResult result = fetch_catalog(client_for(server, timeouts), sandbox.data_dir());
            ASSERT_TRUE(result.detail);
            if (!c.detail.empty()) {
                EXPECT_EQ(*result.detail, c.detail);
            }
            EXPECT_NE(result.detail->find(c.detail_contains), std::string::npos) << *result.detail;
            EXPECT_FALSE(result.detail->empty());
            if (has_saved_list) {
                EXPECT_EQ(result.notice, "offline");
                ASSERT_TRUE(result.catalog);
                EXPECT_EQ(result.catalog->apps.size(), 2u);
                EXPECT_EQ(testing::read_whole_file(catalog_cache_path(sandbox.data_dir())), saved);
            } else {
                EXPECT_EQ(result.notice, "unavailable");
                EXPECT_FALSE(result.catalog);
                EXPECT_FALSE(std::filesystem::exists(catalog_cache_path(sandbox.data_dir())));
            }
            EXPECT_FALSE(std::filesystem::exists(temp_json_path(catalog_cache_path(sandbox.data_dir()))));
        }
    }
}

// Writes `head` (raw, up to and with the blank line), then `body_size` bytes of
// spaces, or spaces without end, then waits for the client to go.
testing::Handler raw_answer(std::string head, std::uint64_t body_size, bool endless_body = false) {
    return [head = std::move(head), body_size, endless_body](HttpsExchange& exchange) {
        if (!exchange.send(head)) return;
        const std::string block(64 * 1024, ' ');
        for (std::uint64_t sent = 0; endless_body || sent < body_size; sent += block.size()) {
            if (!exchange.send(
                    std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), body_size - sent))))
                return;
        }
        // Keeps the connection open after the body, so the client has to end the exchange itself.
        exchange.stall();
    };
}

// Each hostile answer must end the fetch within 20 s. A clear-text server is mapped to
// evil.example, and its connection count must stay 0, which shows that no hop went over plain
// HTTP.
TEST(CatalogFetch, AHostileAnswerEndsTheFetchAndNoHopIsInClearText) {
    struct Case {
        const char* name;
        testing::Handler start;
        std::optional<std::string> detail;  // none: live
    };
    const std::string list = testing::sample_catalog_text();
    const Case cases[] = {
        {"Location of a vertical tab, 3 MiB body",
         raw_answer("HTTP/1.1 302 Found\r\nLocation: \v\r\nContent-Length: 3145728\r\n\r\n", 3145728),
         "the app list is too large"},
        {"Location of a form feed, 3 MiB body",
         raw_answer("HTTP/1.1 302 Found\r\nLocation: \f\r\nContent-Length: 3145728\r\n\r\n", 3145728),
         "the app list is too large"},
        {"a redirect whose body never ends",
         raw_answer("HTTP/1.1 302 Found\r\nLocation: /list\r\nContent-Length: 100000000000\r\n\r\n", 0, true),
         std::nullopt},
        {"a redirect to plain HTTP", testing::redirect("http://evil.example/apps.json"), "unexpected redirect"},
        {"a header line of 2 MB",
         [](HttpsExchange& e) {
             // A single 2 MB header line must be refused as an oversized head before any body is
             // read.
             e.send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(2'000'000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}");
         },
         "the answer's head is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        // Were the clear-text hop taken, it would lead back to the list.
        testing::PlainHttpServer plain(
            "HTTP/1.1 302 Found\r\nLocation: https://quor.example/list\r\nContent-Length: 0\r\n\r\n");
        auto server = std::make_unique<HttpsServer>();
        server->handle("/apps.json", c.start);
        server->handle("/list", testing::reply(200, list));
        CurlClientOptions options = testing::loopback_client_options(server->port());
        options.connect_timeout = 2s;
        // Inserted first so that evil.example connects to the clear-text server ahead of the
        // loopback entries.
        options.connect_to.insert(options.connect_to.begin(), plain.connect_to("evil.example"));
        const HttpClientFactory factory = curl_http_client_factory(options);
        // Runs the fetch on its own thread so a hang shows up as a failure. Destroying the server
        // on time-out ends its exchanges so that future.get() can return.
        auto future = std::async(std::launch::async, [&] { return fetch_catalog(factory, sandbox.data_dir()); });
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the fetch never ended";
            server.reset();
        }
        const FetchResult result = future.get();
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(plain.connections(), 0);
    }
}

// The cache starts as "the old list". Every live answer must replace it with the exact body
// received and leave no temporary file.
TEST(CatalogFetch, ALiveListIsAnsweredAndSavedByteForByte) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(HttpsServer&, const std::string&)> serve;
        std::size_t apps;
    };
    auto direct = [](HttpsServer& s, const std::string& body) { s.handle("/apps.json", testing::reply(200, body)); };
    const Case cases[] = {
        {"plain", testing::sample_catalog_text(), direct, 2},
        {"no apps at all", testing::sample_catalog_text(false), direct, 0},
        {"exactly the size limit", testing::sample_catalog_text_of_size(max_app_list_size), direct, 2},
        {"chunked", testing::sample_catalog_text(),
         [](HttpsServer& s, const std::string& body) {
             s.handle("/apps.json", [body](HttpsExchange& e) {
                 if (!e.send_head(200, {{"Transfer-Encoding", "chunked"}})) return;
                 for (std::size_t at = 0; at < body.size(); at += 100) e.send_chunk(body.substr(at, 100));
                 e.end_chunks();
             });
         },
         2},
        {"after two redirects over allowed hosts", testing::sample_catalog_text(),
         [](HttpsServer& s, const std::string& body) {
             // Two hops over the allowed hosts, the second a 307. This is one hop fewer than the
             // failing three-redirect case.
             s.handle("/apps.json", testing::redirect("https://github.com/quor/list"));
             s.handle("/quor/list", testing::redirect("https://objects.githubusercontent.com/list.json", 307));
             s.handle("/list.json", testing::reply(200, body));
         },
         2},
        {"a redirect answer without a target", testing::sample_catalog_text(),
         [](HttpsServer& s, const std::string& body) { s.handle("/apps.json", testing::reply(302, body)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        testing::write_whole_file(catalog_cache_path(sandbox.data_dir()), "the old list");
        HttpsServer server;
        c.serve(server, c.body);
        const FetchResult result = fetch_catalog(client_for(server), sandbox.data_dir());
        EXPECT_FALSE(result.notice);
        EXPECT_FALSE(result.detail);
        EXPECT_TRUE(result.catalog);
        if (!result.catalog) continue;
        EXPECT_EQ(result.catalog->apps.size(), c.apps);
        EXPECT_EQ(testing::read_whole_file(catalog_cache_path(sandbox.data_dir())), c.body);
        EXPECT_FALSE(std::filesystem::exists(temp_json_path(catalog_cache_path(sandbox.data_dir()))));
    }
}

TEST(CatalogFetch, SendsItsOwnHeadersToTheCatalogueSite) {
    testing::ScopedDataFolder sandbox;
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, testing::sample_catalog_text()));
    (void)fetch_catalog(client_for(server), sandbox.data_dir());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/apps.json");
    // The client connects to loopback, but the Host header must still name the catalogue site.
    EXPECT_EQ(requests[0].header("Host"), "quor.example");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    // Exactly one User-Agent header must be sent, so the client's own value must not be added
    // alongside a default one.
    EXPECT_EQ(requests[0].count_of("User-Agent"), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "quor-Velm-Windows/1.3.0");
}

// Saved lists that fail UTF-8, JSON or schema checks must not be used as the fallback. The result
// is "unavailable" with the live 503 detail, and the bad file is left as it was.
TEST(CatalogFetch, AnUnusableSavedListGivesUnavailableWithTheLiveFailure) {
    const std::string unusable[] = {"{\"schema\":1,\"apps\":[],\"generated\":\"\xFF\"}", "not json", R"({"schema":9})"};
    for (const std::string& saved : unusable) {
        testing::ScopedDataFolder sandbox;
        testing::write_whole_file(catalog_cache_path(sandbox.data_dir()), saved);
        HttpsServer server;
        server.handle("/apps.json", testing::reply(503, ""));
        const FetchResult result = fetch_catalog(client_for(server), sandbox.data_dir());
        EXPECT_EQ(result.notice, "unavailable");
        EXPECT_EQ(result.detail, "quor.example answered 503");
        EXPECT_FALSE(result.catalog);
        EXPECT_EQ(testing::read_whole_file(catalog_cache_path(sandbox.data_dir())), saved);
    }
}

// When saving fails, the freshly fetched catalog is still returned with no notice.
TEST(CatalogFetch, AFailedSaveLeavesTheAnswerLiveAndTheOldListWhole) {
    struct Case {
        const char* name;
        std::function<void(const testing::ScopedDataFolder&)> obstruct;
        bool old_list_stays;
    };
    const Case cases[] = {
        // A folder where the temporary file goes: its write fails.
        {"temporary file cannot be written",
         [](const testing::ScopedDataFolder& sandbox) {
             // A directory at the temporary path makes its write fail before anything replaces the
             // cache, so the old list must survive.
             std::filesystem::create_directories(temp_json_path(catalog_cache_path(sandbox.data_dir())));
         },
         true},
        // A file where the data folder goes: nothing can be made there.
        {"data folder cannot be created",
         [](const testing::ScopedDataFolder& sandbox) {
             // remove_all deletes the old list along with the folder, so this case cannot check
             // that it survived.
             std::filesystem::remove_all(sandbox.data_dir());
             testing::write_whole_file(sandbox.data_dir(), "in the way");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        testing::write_whole_file(catalog_cache_path(sandbox.data_dir()), "the old list");
        c.obstruct(sandbox);
        HttpsServer server;
        server.handle("/apps.json", testing::reply(200, testing::sample_catalog_text()));
        const FetchResult result = fetch_catalog(client_for(server), sandbox.data_dir());
        EXPECT_FALSE(result.notice);
        EXPECT_TRUE(result.catalog);
        if (!result.catalog) continue;
        EXPECT_EQ(result.catalog->apps.size(), 2u);
        if (c.old_list_stays) {
            EXPECT_EQ(testing::read_whole_file(catalog_cache_path(sandbox.data_dir())), "the old list");
        }
    }
}

// Eight fetches run at once against answers that alternate between a 300000-byte list and a list
// without apps, sent in 16 KiB pieces so that the saves overlap. The cache must end up equal to
// one of the two whole lists, never a mix, and no temporary file may remain.
TEST(CatalogFetch, FetchesAtTheSameTimeEachSaveAWholeList) {
    testing::ScopedDataFolder sandbox;
    HttpsServer server;
    const std::string lists[] = {testing::sample_catalog_text_of_size(300'000), testing::sample_catalog_text(false)};
    std::atomic<int> turn{0};
    server.handle("/apps.json", [&](HttpsExchange& exchange) {
        // turn is atomic because the server may run several exchanges at once, and each must pick
        // a list.
        const std::string& body = lists[turn++ % 2];
        if (exchange.send_head(200, {{"Content-Length", std::to_string(body.size())}})) {
            for (std::size_t at = 0; at < body.size(); at += 16'384) exchange.send(body.substr(at, 16'384));
        }
    });
    const HttpClientFactory factory = client_for(server);
    std::vector<std::thread> fetches;
    std::atomic<int> live{0};
    for (int i = 0; i < 8; ++i) {
        fetches.emplace_back([&] {
            if (!fetch_catalog(factory, sandbox.data_dir()).notice) ++live;
        });
    }
    for (auto& fetch : fetches) fetch.join();
    EXPECT_EQ(live.load(), 8);
    const std::string saved = testing::read_whole_file(catalog_cache_path(sandbox.data_dir()));
    EXPECT_TRUE(saved == lists[0] || saved == lists[1]);
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(catalog_cache_path(sandbox.data_dir()))));
}

// No cache means no catalog. After a live fetch, the list read back from the cache must equal the
// one the fetch returned.
TEST(CatalogFetch, TheSavedListIsWhatTheTrayReads) {
    testing::ScopedDataFolder sandbox;
    EXPECT_FALSE(load_cached_catalog(sandbox.data_dir()));
    HttpsServer server;
    server.handle("/apps.json", testing::reply(200, testing::sample_catalog_text()));
    const FetchResult live = fetch_catalog(client_for(server), sandbox.data_dir());
    const std::optional<Catalog> cached = load_cached_catalog(sandbox.data_dir());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached, live.catalog);
}

}  // namespace
}  // namespace velm
