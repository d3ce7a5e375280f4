/*
 * Checks how installer_file_name builds a file name from the last path segment of a URL. The query
 * and fragment are cut off, whichever comes first. Unsupported bytes or characters each become one
 * underscore, and dots are trimmed at both ends. ".exe" is appended unless the name already ends
 * with it in any letter case, and an empty result becomes "installer.exe".
 */
#include <gtest/gtest.h>

#include "download/installer_name.h"

namespace velm {
namespace {

TEST(InstallerName, FollowsTheLastPartOfTheUrl) {
    struct Case {
        const char* last_part;
        const char* name;
    };
    // "%20" is not decoded: "%" becomes "_" and "20" stays. For ".exe", trimming the leading dot
    // leaves "exe", which has no ".exe" ending, so the result is "exe.exe".
    const Case cases[] = {
        {"Setup.exe", "Setup.exe"},
        {"SETUP.EXE", "SETUP.EXE"},
        {"tool.msi", "tool.msi.exe"},
        {"App Setup 1.2.exe", "App_Setup_1.2.exe"},
        {"a%20b.exe", "a_20b.exe"},
        {"na\xC3\xAFve.exe", "na_ve.exe"},
        {"..setup..", "setup.exe"},
        {"", "installer.exe"},
        {"...", "installer.exe"},
        {"x.exe?v=2#top", "x.exe"},
        {"x.exe#top?v=2", "x.exe"},
        {"Setup.Exe", "Setup.Exe"},
        {".exe", "exe.exe"},
        {"exe", "exe.exe"},
        {"a.exe.", "a.exe"},
        {"setup-1_2.EXE", "setup-1_2.EXE"},
        {"\xF0\x9F\x93\xA6.exe", "_.exe"},       // one four-byte character, one "_"
        {"\xE2\x82\xAC\xE2\x82\xAC", "__.exe"},  // two three-byte characters
        {"\xFF\xFE.exe", "__.exe"},              // bytes that start no character count alone
        {"a\\b.exe", "a_b.exe"},
        {"..", "installer.exe"},
    };
    for (const Case& c : cases) {
        // Every case shares one base URL, so only the last segment varies, and a failure reports
        // which segment it was.
        EXPECT_EQ(installer_file_name(std::string("https://quor.example/releases/") + c.last_part), c.name)
            << c.last_part;
    }
}

TEST(InstallerName, TakesNothingAfterAFinalSlashAndNothingBeforeTheLastOne) {
    EXPECT_EQ(installer_file_name("https://quor.example/releases/"), "installer.exe");
    EXPECT_EQ(installer_file_name("https://quor.example/a/b/c/Setup.exe"), "Setup.exe");
    // The cut at "?" happens before the last slash is looked for, so the slash inside the query is
    // never used and the name is "dl.exe".
    EXPECT_EQ(installer_file_name("https://quor.example/dl?file=/etc/passwd"), "dl.exe");
    // The segment ".." trims to nothing, so the name falls back to "installer.exe".
    EXPECT_EQ(installer_file_name("https://quor.example/x/..?y"), "installer.exe");
}

}  // namespace
}  // namespace velm
