// The catalogue fetch's own rules, with a scripted client at the network seam
// and real files in a private data folder. The exchange with a real server is
// tested in tests/integration/catalog_fetch_test.cpp.

#include <gtest/gtest.h>

#include "catalog/catalog_fetch.h"
#include "support/fake_http_client.h"
#include "support/sample_catalog.h"
#include "support/scoped_data_folder.h"
#include "support/unreadable_files.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttp;

// FakeHttp serves the sample catalogue and records every request. The fetch must send exactly one
// request, with Cache-Control first and then User-Agent, and with these timeouts, redirect limit
// and body limit.
TEST(CatalogFetch, AsksForTheListWithItsOwnHeadersAndLimits) {
    testing::ScopedDataFolder sandbox;
    FakeHttp http(testing::answer_with(testing::body_of(testing::sample_catalog_text())));
    const FetchResult result = fetch_catalog(http.factory(), sandbox.data_dir());
    EXPECT_FALSE(result.notice);

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.url, "https://quor.example/apps.json");
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0].name, "Cache-Control");
    EXPECT_EQ(request.headers[0].value, "no-cache");
    EXPECT_EQ(request.headers[1].name, "User-Agent");
    EXPECT_EQ(request.headers[1].value, "quor-Velm-Windows/1.3.0");
    EXPECT_EQ(request.connect_timeout, 10s);
    EXPECT_EQ(request.read_timeout, 15s);
    EXPECT_EQ(request.redirect_limit, 3);
    EXPECT_EQ(request.body_limit, 1'048'577u);
}

TEST(CatalogFetch, NeverReadsMoreThanOneByteBeyondTheLimit) {
    testing::ScopedDataFolder sandbox;
    // The body repeats 4096 spaces forever, so only the fetch's own limit can stop it. The fake
    // counts the bytes it hands out, and exactly max_app_list_size + 1 are taken: the one extra
    // byte is how an oversized list is detected.
    FakeHttp http(testing::answer_with(testing::body_of(std::string(4096, ' '), {}, testing::BodyEnd::RepeatsForEver)));
    const FetchResult result = fetch_catalog(http.factory(), sandbox.data_dir());
    EXPECT_EQ(result.detail, "the app list is too large");
    EXPECT_EQ(http.bytes_handed_out(), max_app_list_size + 1);
}

TEST(CatalogFetch, AReadFailureWinsOverValidBytesSoFar) {
    testing::ScopedDataFolder sandbox;
    // The full valid catalogue text arrives and then the read fails; the failure decides the
    // result, so the bytes already received are never used as a list.
    FakeHttp http(testing::answer_with(testing::body_failing_after(testing::sample_catalog_text(), "connection lost")));
    const FetchResult result = fetch_catalog(http.factory(), sandbox.data_dir());
    EXPECT_EQ(result.notice, "unavailable");
    EXPECT_EQ(result.detail, "connection lost");
}

// The number is printed only for WrongSchema, and as given, even when negative; the other kinds
// pass -1 because they ignore it.
TEST(CatalogFetch, NamesEachWayAListIsRefused) {
    struct Case {
        CatalogError error;
        const char* text;
    };
    const Case cases[] = {
        {{CatalogError::Kind::NotJson, -1}, "The app list isn't valid JSON"},
        {{CatalogError::Kind::WrongSchema, 2},
         "The app list uses format 2; this version of Velm understands 1. Update Velm."},
        {{CatalogError::Kind::WrongSchema, -1},
         "The app list uses format -1; this version of Velm understands 1. Update Velm."},
        {{CatalogError::Kind::WrongSchema, -9223372036854775807 - 1},
         "The app list uses format -9223372036854775808; this version of Velm understands 1. Update Velm."},
        {{CatalogError::Kind::NoApps, -1}, "The app list has no apps"},
    };
    for (const Case& c : cases) EXPECT_EQ(catalog_error_text(c.error), c.text);
}

TEST(CatalogFetch, KeepsTheSavedListInTheDataFolder) {
    testing::ScopedDataFolder sandbox;
    // The saved list lives as apps.json directly in the data folder.
    EXPECT_EQ(catalog_cache_path(sandbox.data_dir()), sandbox.data_dir() / "apps.json");
}

TEST(CachedCatalog, IsTheSavedListWhenItIsReadableUtf8AndValid) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        bool folder_instead = false;
        bool loads = false;
    };
    // No file, a folder in the file's place, bad UTF-8, bad JSON, a wrong schema and an empty file
    // all give nullopt; a valid list loads even when it has no apps.
    const Case cases[] = {
        {"valid", testing::sample_catalog_text(), false, true},
        {"valid without apps", testing::sample_catalog_text(false), false, true},
        {"missing", std::nullopt},
        {"a folder in its place", std::nullopt, true},
        {"not UTF-8", std::string("{\"schema\":1,\"generated\":\"\xFF\",\"apps\":[]}")},
        {"not JSON", std::string("not json")},
        {"wrong schema", std::string(R"({"schema":2,"apps":[]})")},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        if (c.file) testing::write_whole_file(catalog_cache_path(sandbox.data_dir()), *c.file);
        // A directory is created at the cache path so that the loader finds something that exists
        // but is not a file.
        if (c.folder_instead) std::filesystem::create_directories(catalog_cache_path(sandbox.data_dir()));
        const std::optional<Catalog> loaded = load_cached_catalog(sandbox.data_dir());
        EXPECT_EQ(loaded.has_value(), c.loads);
        if (loaded && c.file) {
            // The sample catalogue text carries this generated value, so it is checked only for
            // cases that wrote a file.
            EXPECT_EQ(loaded->generated, "2024-05-01");
        }
    }
}

TEST(CachedCatalog, AnythingButARegularFileWithinTheSizeLimitGivesNoList) {
    for (const testing::UnreadableFile& file : testing::unreadable_files()) {
        SCOPED_TRACE(file.name);
        testing::ScopedDataFolder sandbox;
        // Each kind of unreadable file from the support list is placed at the cache path, built
        // from the sample catalogue and the size limit.
        testing::make_unreadable_file(file, catalog_cache_path(sandbox.data_dir()), testing::sample_catalog_text(),
                                      max_app_list_size);
        EXPECT_FALSE(load_cached_catalog(sandbox.data_dir()).has_value());
        // A failed fetch falls back to it, and finds nothing either.
        FakeHttp http(testing::answer_with(testing::body_of("not json")));
        // The body isn't JSON, so the fetch falls back to the saved list; that fails too, which
        // makes the notice "unavailable" rather than "offline".
        const FetchResult result = fetch_catalog(http.factory(), sandbox.data_dir());
        EXPECT_EQ(result.notice, "unavailable");
    }
}

TEST(CachedCatalog, AListOfTheLargestSizeAFetchAcceptsLoads) {
    testing::ScopedDataFolder sandbox;
    // A list of exactly max_app_list_size bytes still loads, so the size limit is inclusive.
    testing::write_whole_file(catalog_cache_path(sandbox.data_dir()),
                              testing::sample_catalog_text_of_size(max_app_list_size));
    EXPECT_TRUE(load_cached_catalog(sandbox.data_dir()).has_value());
}

}  // namespace
}  // namespace velm
