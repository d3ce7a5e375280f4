#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "catalogue/data_dir.h"
#include "common/os_error.h"
#include "data_folder_fixture.h"

namespace velm {
namespace {

using DataDir = testing::DataFolderTest;

TEST_F(DataDir, LocalAppDataWins) {
    set_env("XDG_DATA_HOME", (root() / "xdg").string());
    EXPECT_EQ(data_dir(), expected_data_dir());
}

TEST_F(DataDir, FallsBackToTheXdgDataHomeNeverTheTemporaryFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> local_app_data;
        std::optional<std::string> xdg_data_home;
        std::filesystem::path expected;
    };
    const std::string home = (root() / "home").string();
    const Case cases[] = {
        {"unset, XDG set", std::nullopt, (root() / "xdg").string(), root() / "xdg/app.quor.velm/data"},
        {"empty counts as unset", "", (root() / "xdg").string(), root() / "xdg/app.quor.velm/data"},
        {"XDG unset", std::nullopt, std::nullopt, root() / "home/.local/share/app.quor.velm/data"},
        {"XDG empty", std::nullopt, "", root() / "home/.local/share/app.quor.velm/data"},
        {"XDG relative is ignored", std::nullopt, "relative/data", root() / "home/.local/share/app.quor.velm/data"},
    };
    for (const Case& c : cases) {
        set_env("HOME", home);
        if (c.local_app_data) set_env("LOCALAPPDATA", *c.local_app_data);
        else unsetenv("LOCALAPPDATA");
        if (c.xdg_data_home) set_env("XDG_DATA_HOME", *c.xdg_data_home);
        else unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(data_dir(), c.expected) << c.name;
        EXPECT_EQ(data_dir().string().find(std::filesystem::temp_directory_path().string() + "/app.quor.velm"),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(DataDir, ComputesWithoutCreatingAnything) {
    (void)data_dir();
    EXPECT_FALSE(std::filesystem::exists(root() / "local"));
}

TEST(TempJsonPath, ReplacesTheExtensionInTheSameFolder) {
    struct Case {
        std::filesystem::path target;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/d/prefs.json", "/d/prefs.json.tmp"},
        {"/d/apps.json", "/d/apps.json.tmp"},
        {"/d/prefs", "/d/prefs.json.tmp"},
        {"/d/prefs.txt", "/d/prefs.json.tmp"},
        {"/d/a.b.c", "/d/a.b.json.tmp"},
        {"/d/.prefs", "/d/.prefs.json.tmp"},
        {"/d/prefs.", "/d/prefs.json.tmp"},
        {"/d.x/prefs", "/d.x/prefs.json.tmp"},
        {"prefs.json", "prefs.json.tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(temp_json_path(c.target), c.expected) << c.target;
}

TEST_F(DataDir, AtomicWriteCreatesTheFolderAndReplacesTheFile) {
    const std::filesystem::path target = root() / "a" / "b" / "apps.json";
    ASSERT_TRUE(write_json_atomically(target, "first"));
    ASSERT_TRUE(write_json_atomically(target, "second, longer"));
    EXPECT_EQ(read_file(target), "second, longer");
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(target)));
}

TEST_F(DataDir, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
    // A non-empty folder in the target's place cannot be replaced by a file.
    const std::filesystem::path target = root() / "apps.json";
    write_file(target / "keep", "old");
    const Status written = write_json_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(target / "keep"), "old");
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(target)));
}

TEST_F(DataDir, FailedWriteOfTheTemporaryLeavesTheTargetUntouched) {
    const std::filesystem::path target = root() / "apps.json";
    write_file(target, "old");
    std::filesystem::create_directories(temp_json_path(target));
    const Status written = write_json_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(target), "old");
}

TEST_F(DataDir, FailedFolderCreationWritesNothing) {
    write_file(root() / "blocker", "a file where a folder should be");
    const std::filesystem::path target = root() / "blocker" / "data" / "apps.json";
    const Status written = write_json_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
    EXPECT_EQ(read_file(root() / "blocker"), "a file where a folder should be");
}

TEST_F(DataDir, WritesUnderTheLockNeverShareATemporary) {
    const std::filesystem::path target = root() / "apps.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            const std::string bytes(1000 + w, static_cast<char>('a' + w));
            for (int i = 0; i < 50; ++i) {
                std::lock_guard lock(json_file_lock(JsonFile::AppList));
                EXPECT_TRUE(write_json_atomically(target, bytes));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string last = read_file(target);
    ASSERT_GE(last.size(), 1000u);
    EXPECT_EQ(last, std::string(last.size(), last.front()));
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(target)));
}

TEST_F(DataDir, ReadingAnswersTheWholeFileOrTheFailure) {
    const std::filesystem::path file = root() / "apps.json";
    std::string large(200 * 1024, 'x');
    large += "end";
    write_file(file, large);
    const Result<std::string> read = read_json_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, large);

    const Result<std::string> missing = read_json_file(root() / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_error_text(ENOENT));

    const Result<std::string> folder = read_json_file(root());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), os_error_text(EISDIR));
}

TEST(JsonFileLock, OneLockPerFile) {
    EXPECT_EQ(&json_file_lock(JsonFile::Prefs), &json_file_lock(JsonFile::Prefs));
    EXPECT_NE(&json_file_lock(JsonFile::Prefs), &json_file_lock(JsonFile::AppList));
}

}  // namespace
}  // namespace velm
