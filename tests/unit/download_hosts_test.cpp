#include <gtest/gtest.h>

#include "catalog/download_hosts.h"

namespace velm {
namespace {

TEST(DownloadHosts, AreTheCatalogueSiteTheCodeHostAndItsContentDomain) {
    EXPECT_EQ(download_hosts.catalogue_site, "quor.example");
    EXPECT_EQ(download_hosts.code_host, "github.com");
    EXPECT_EQ(download_hosts.content_domain, "githubusercontent.com");
}

TEST(DownloadHosts, JudgeTheHostOfAnHttpsUrlOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://quor.example/apps.json", true},
        {"https://github.com/quor/notes/releases/download/v1/setup.exe", true},
        {"https://objects.githubusercontent.com/a/b", true},
        {"https://release-assets.githubusercontent.com/x", true},
        {"https://a.b.githubusercontent.com/x", true},
        {"https://quor.example", true},
        {"https://quor.example:443/x", true},
        {"https://quor.example:8443", true},
        {"https://quor.example?x=1", true},
        {"https://quor.example#top", true},
        {"https://evil.example@quor.example/x", true},
        {"https://a@b@github.com/x", true},
        {"https://user:pw@objects.githubusercontent.com/x", true},
        // Refused.
        {"HTTPS://quor.example/x", false},
        {"Https://quor.example/x", false},
        {"http://quor.example/x", false},
        {"https:/quor.example/x", false},
        {"ftp://quor.example/x", false},
        {"", false},
        {"https://", false},
        {"https:///apps.json", false},
        {"https://githubusercontent.com/x", false},
        {"https://evilgithubusercontent.com/x", false},
        {"https://objects.githubusercontent.com.evil.example/x", false},
        {"https://Quor.example/x", false},
        {"https://GITHUB.COM/x", false},
        {"https://quor.example.evil/x", false},
        {"https://evil.example/quor.example", false},
        {"https://evil.example?@quor.example", false},
        {"https://quor.example@evil.example/x", false},
        {"https://sub.quor.example/x", false},
        {"https://www.github.com/x", false},
        {"https://:443/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_allowed_download_url(c.url), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace velm
