// The page table the build makes (Brotli at build time) read back by the
// shell's lookup: every file byte for byte, with its content type. No display needed.

#include "platform/linux/embedded_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace velm::probe {
// The probe page's embedded table, produced by the build.
std::span<const EmbeddedFile> page_files();
}

namespace velm::gtk_host {
namespace {

std::string read_source_file(const std::string& relative) {
    // Binary mode keeps bytes unchanged. A missing file reads as an empty string, which then fails
    // the comparison.
    std::ifstream in(std::string(VELM_PROBE_PAGE_DIR) + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPageTest, EveryFileComesBackWhole) {
    struct Case {
        const char* path;
        const char* source;
        const char* content_type;
    };
    const Case cases[] = {
        {"/index.html", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/assets/probe.js", "/assets/probe.js", "text/javascript"},
        {"/assets/probe.css", "/assets/probe.css", "text/css"},
        {"/assets/dot.png", "/assets/dot.png", "image/png"},
        {"/assets/notes.txt", "/assets/notes.txt", "text/plain"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.path);
        auto resource = read_page_file(velm::probe::page_files(), test_case.path);
        EXPECT_TRUE(resource.has_value());
        // EXPECT does not stop the test, so this skips dereferencing an empty result.
        if (!resource) continue;
        EXPECT_EQ(resource->content_type, test_case.content_type);
        EXPECT_EQ(resource->bytes, read_source_file(test_case.source));
    }
}

TEST(EmbeddedPageTest, FilesThatAreNotEmbeddedAreNotFound) {
    for (const char* path :
         {"/missing.html", "index.html", "/assets/", "/ASSETS/PROBE.JS", "/assets/probe.js/", "/../index.html", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(read_page_file(velm::probe::page_files(), path).has_value());
    }
}

TEST(EmbeddedPageTest, DamagedStoredBytesAreNotServed) {
    std::vector<EmbeddedFile> files(velm::probe::page_files().begin(), velm::probe::page_files().end());
    for (auto& file : files) {
        // Cuts the stored bytes in half.
        if (file.path == "/index.html") file.bytes = file.bytes.first(file.bytes.size() / 2);
        if (file.path == "/assets/probe.css") file.original_size += 1;  // the table claims more than it holds
    }
    EXPECT_FALSE(read_page_file(files, "/index.html").has_value());
    EXPECT_FALSE(read_page_file(files, "/assets/probe.css").has_value());
    // The untouched file is still served, so damage to one entry affects only that entry.
    EXPECT_TRUE(read_page_file(files, "/assets/probe.js").has_value());
}

TEST(EmbeddedPageTest, ContentTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.HTML", "text/html"},           {"/a.mjs", "text/javascript"},          {"/a.svg", "image/svg+xml"},
        {"/a.woff2", "font/woff2"},         {"/a.json", "application/json"},        {"/a.js.map", "application/json"},
        {"/a", "application/octet-stream"}, {"/a.exe", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace velm::gtk_host
