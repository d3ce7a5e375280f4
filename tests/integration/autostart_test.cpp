// The startup entry on the real registry files, with its autostart mirror.

#include "background/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_registry_fixture.h"
#include "platform/regfile/autostart_entry.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// Each test gets the fixture's registry_ and folders_ (registry and autostart folders). user_file
// returns the whole HKEY_CURRENT_USER registry file. entry() names the autostart file after "quor
// Velm", the same name the Run value uses.
class AutostartOnFiles : public regfile::testing::FileRegistryTest {
protected:
    std::string user_file() const {
        return velm::testing::read_whole_file(folders_.registry / "HKEY_CURRENT_USER.reg");
    }
    fs::path entry() const { return folders_.autostart / regfile::autostart_file_name("quor Velm"); }
};

TEST_F(AutostartOnFiles, OnWritesTheRunValueAndItsAutostartEntryOffRemovesBoth) {
    // The Run value is expected to hold the quoted program path followed by --background, with the
    // inner quotes escaped as \" in the .reg text.
    ASSERT_TRUE(set_autostart(*registry_, Autostart::On, "/opt/quor velm/quor-velm").ok());
    const std::string written = user_file();
    EXPECT_NE(written.find("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                           "\"quor Velm\"=\"\\\"/opt/quor velm/quor-velm\\\" --background\"\n"),
              std::string::npos)
        << written;
    // The path with its blank stays one argument, and the flag another.
    const std::string desktop = velm::testing::read_whole_file(entry());
    EXPECT_NE(desktop.find("Exec=\"/opt/quor velm/quor-velm\" \"--background\"\n"), std::string::npos) << desktop;

    // A start from a new place corrects the entry.
    ASSERT_TRUE(set_autostart(*registry_, Autostart::On, "/usr/bin/quor-velm").ok());
    // A second On with another path is expected to rewrite the Exec line rather than leave the
    // first one.
    EXPECT_NE(velm::testing::read_whole_file(entry()).find("Exec=\"/usr/bin/quor-velm\" \"--background\"\n"),
              std::string::npos);

    // Off must remove both the Run value and the autostart file.
    ASSERT_TRUE(set_autostart(*registry_, Autostart::Off, "/usr/bin/quor-velm").ok());
    EXPECT_EQ(user_file().find("quor Velm"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry()));
    // Off on a value and entry that are already gone still has to succeed.
    EXPECT_TRUE(set_autostart(*registry_, Autostart::Off, "/usr/bin/quor-velm").ok()) << "already gone";
}

// With no registry file yet, Off is expected to write the Run key header anyway, so the key exists
// but is empty, and to create no autostart file.
TEST_F(AutostartOnFiles, OffWithoutAnyRegistryFileCreatesTheEmptyRunKey) {
    ASSERT_TRUE(set_autostart(*registry_, Autostart::Off, "/usr/bin/quor-velm").ok());
    EXPECT_NE(user_file().find("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartOnFiles, AnUnwritableRegistryIsReported) {
    // A file where the registry folder should be.
    fs::create_directories(folders_.registry.parent_path());
    // A plain file at the registry folder's path makes every attempt to create the registry files
    // under it fail.
    velm::testing::write_whole_file(folders_.registry, "in the way");
    const Status status = set_autostart(*registry_, Autostart::On, "/usr/bin/quor-velm");
    ASSERT_FALSE(status.ok());
    // rfind with position 0 only matches at the start, so this is a starts-with check on the error
    // prefix; the next check requires the OS error code to be appended.
    EXPECT_EQ(status.error().rfind("Couldn't open the Windows startup list: ", 0), 0u) << status.error();
    EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
}

}  // namespace
}  // namespace velm
