/*
 * Tests the downloads folder inside the data folder and the per-install subfolders within it.
 * install_folder_name turns an app id into a stable name that forms a single path part.
 * InstallFolder::claim makes that folder after clearing files and install folders left by earlier
 * installs, sparing folders it didn't make and claims still held. Letting a claim go removes its
 * folder when empty but keeps one holding an installer. remove_old_download and io_error_text
 * cover deleting one leftover file and reporting why that failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "download/download_folder.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::tree_of;
using testing::write_whole_file;

TEST(DownloadFolder, LiesInTheDataFolder) {
    testing::ScopedDataFolder sandbox;
    EXPECT_EQ(downloads_dir(sandbox.data_dir()), sandbox.data_dir() / "downloads");
}

// The name is "install-" plus 16 characters. It is the same for the same id and differs for ids
// that differ only in case.
TEST(DownloadFolder, EachIdHasAFolderNameOfItsOwn) {
    const std::string notes = install_folder_name("notes");
    EXPECT_EQ(notes.size(), std::string("install-").size() + 16);
    EXPECT_EQ(notes.rfind("install-", 0), 0u);
    EXPECT_EQ(install_folder_name("notes"), notes);
    EXPECT_NE(install_folder_name("Notes"), notes);
    EXPECT_NE(install_folder_name("__velm__"), notes);
    // Whatever the id holds, the name stays one plain path part.
    EXPECT_EQ(install_folder_name("../../etc").find('/'), std::string::npos);
}

// Leftovers of every kind are set up before one claim. Loose files, .part files and an earlier
// install folder holding only Setup.exe are cleared. The folder mine, a name shaped unlike
// install_folder_name's output, and the inner folder of another install all survive.
TEST(DownloadFolder, AClaimClearsWhatEarlierInstallsLeftAndSparesTheRest) {
    testing::ScopedDataFolder sandbox;
    const fs::path downloads = sandbox.downloads();
    const std::string earlier = install_folder_name("tasks");
    const std::string nested = install_folder_name("calendar");
    write_whole_file(downloads / "old.exe", "x");
    write_whole_file(downloads / "old.exe.part", "x");
    write_whole_file(downloads / "mine" / "kept.txt", "x");  // a folder that no install made
    write_whole_file(downloads / earlier / "Setup.exe", "x");
    write_whole_file(downloads / nested / "Setup.exe", "x");
    write_whole_file(downloads / nested / "inner" / "kept.txt", "x");
    write_whole_file(downloads / "install-not-hex" / "kept.txt", "x");
    // The link is absent from the expected listing, yet mine keeps its file, so clearing does not
    // reach into mine through the link.
    fs::create_symlink(downloads / "mine", downloads / "link-to-folder");

    auto claim = InstallFolder::claim(downloads, "notes");
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->path(), downloads / install_folder_name("notes"));
    // Folders are listed with a trailing "/". nested keeps its inner folder and file although its
    // Setup.exe is gone.
    std::vector<std::string> expected = {
        "install-not-hex/",
        "install-not-hex/kept.txt",
        install_folder_name("notes") + "/",
        nested + "/",
        nested + "/inner/",
        nested + "/inner/kept.txt",
        "mine/",
        "mine/kept.txt",
    };
    // tree_of is compared with a sorted list, so its listing must come back sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_of(downloads), expected);
}

// A held claim keeps its .part file through a claim for another id and through a second claim for
// the same id. That second claim gets a different path.
TEST(DownloadFolder, NeverTouchesTheFolderOfAnInstallStillRunning) {
    testing::ScopedDataFolder sandbox;
    const fs::path downloads = sandbox.downloads();
    fs::create_directories(downloads);
    auto running = InstallFolder::claim(downloads, "tasks");
    ASSERT_TRUE(running);
    write_whole_file(running->path() / "Setup.exe.part", "half");

    auto next = InstallFolder::claim(downloads, "notes");
    ASSERT_TRUE(next);
    EXPECT_TRUE(fs::exists(running->path() / "Setup.exe.part"));

    // The same id held twice in one process (two separate states) still gets
    // two folders.
    auto twin = InstallFolder::claim(downloads, "tasks");
    ASSERT_TRUE(twin);
    EXPECT_NE(twin->path(), running->path());
    EXPECT_TRUE(fs::exists(running->path() / "Setup.exe.part"));
}

TEST(DownloadFolder, LettingGoRemovesAnEmptyFolderAndKeepsAnInstaller) {
    testing::ScopedDataFolder sandbox;
    const fs::path downloads = sandbox.downloads();
    fs::create_directories(downloads);
    fs::path empty_path, kept_path;
    {
        auto empty = InstallFolder::claim(downloads, "a");
        auto kept = InstallFolder::claim(downloads, "b");
        ASSERT_TRUE(empty && kept);
        empty_path = empty->path();
        kept_path = kept->path();
        write_whole_file(kept_path / "Setup.exe", "installer");
    }
    EXPECT_FALSE(fs::exists(empty_path));
    EXPECT_TRUE(fs::exists(kept_path / "Setup.exe"));

    // The next install's clean-up takes the installer away.
    auto later = InstallFolder::claim(downloads, "c");
    ASSERT_TRUE(later);
    EXPECT_FALSE(fs::exists(kept_path));
}

TEST(DownloadFolder, AClaimFailsWithTheSystemsTextWhenItsFolderCannotBeMade) {
    testing::ScopedDataFolder sandbox;
    write_whole_file(sandbox.root() / "not-a-folder", "x");
    // The downloads path given is a regular file, so the install folder can't be made inside it.
    // The error is the system's message followed by its number.
    auto claim = InstallFolder::claim(sandbox.root() / "not-a-folder", "notes");
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), "Not a directory (os error 20)");
}

// remove_old_download returns nothing on success and an error otherwise. A folder is refused and
// kept, a missing path counts as an error, and io_error_text maps no error to nullopt.
TEST(DownloadFolder, RemoveOldDownloadDeletesFilesOnlyAndHandsBackTheError) {
    testing::ScopedDataFolder sandbox;
    write_whole_file(sandbox.root() / "file", "x");
    fs::create_directories(sandbox.root() / "folder");
    EXPECT_FALSE(remove_old_download(sandbox.root() / "file"));
    EXPECT_FALSE(fs::exists(sandbox.root() / "file"));
    EXPECT_EQ(io_error_text(remove_old_download(sandbox.root() / "folder")), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(sandbox.root() / "folder"));
    EXPECT_EQ(io_error_text(remove_old_download(sandbox.root() / "missing")), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velm
