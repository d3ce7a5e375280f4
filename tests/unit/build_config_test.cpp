#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_config.h"

namespace velm {
namespace {

// Several constants restate one another; a release that bumps one must bump all.
TEST(BuildConfig, ConstantsAgreeWithEachOther) {
    using namespace config;
    EXPECT_EQ(std::string(user_agent), "quor-Velm-Windows/" + std::string(version));
    EXPECT_EQ(std::string(catalogue_url), "https://" + std::string(catalogue_host) + "/apps.json");
    EXPECT_EQ(std::string(download_url_prefixes[0]), "https://" + std::string(catalogue_host) + "/");
    EXPECT_EQ(std::string(download_url_prefixes[1]).rfind("https://" + std::string(download_host_code) + "/", 0), 0u);
    EXPECT_EQ(download_host_catalogue, catalogue_host);
    for (auto prefix : download_url_prefixes) EXPECT_EQ(prefix.back(), '/');
}

// The project states the version once; the header, the user agent and the
// package's AppStream release are made from it when the program is built.
TEST(BuildConfig, VersionIsTheProjectsOwn) {
    EXPECT_EQ(config::version, VELM_PROJECT_VERSION);
    EXPECT_EQ(config::user_agent, "quor-Velm-Windows/" VELM_PROJECT_VERSION);
    std::ifstream metainfo(VELM_METAINFO_FILE);
    ASSERT_TRUE(metainfo) << VELM_METAINFO_FILE;
    std::stringstream text;
    text << metainfo.rdbuf();
    EXPECT_NE(text.str().find("<release version=\"" VELM_PROJECT_VERSION "\""), std::string::npos) << text.str();
}

// The product's name is configured once: every text of the program that
// carries it takes it from the configuration, so a rename is one edit.
TEST(BuildConfig, TheProductNameIsWrittenOnlyInTheConfiguration) {
    namespace fs = std::filesystem;
    const fs::path sources = fs::path(VELM_SOURCE_DIR) / "src";
    const std::string quoted = "\"" + std::string(config::product_name);
    std::vector<std::string> writers;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find(quoted) != std::string::npos) writers.push_back(fs::relative(path, sources).string());
    }
    std::sort(writers.begin(), writers.end());
    EXPECT_EQ(writers, std::vector<std::string>{"common/build_config.h"});
}

}  // namespace
}  // namespace velm
