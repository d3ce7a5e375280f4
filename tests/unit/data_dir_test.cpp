/*
 * Tests how the per-user data folder is chosen, how temporary JSON files are named, and the
 * locked, atomic JSON write and bounded read built on them. Fixture tests point LOCALAPPDATA and
 * XDG_DATA_HOME into a private folder, so data_dir() reads the live process environment.
 * resolve_data_dir is instead driven by an Environment whose variable lookup and account home come
 * from a table. Each failure test checks what is left on disk: the target as it was and no
 * temporary beside it. The error is expected as the operating system's text for the errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "catalog/data_dir.h"
#include "common/os_error.h"
#include "data_folder_fixture.h"
#include "support/unreadable_files.h"

namespace velm {
namespace {

using DataDir = testing::DataFolderTest;

// Both variables are absolute here, and the table below shows that LOCALAPPDATA is tried first, so
// data_dir() must equal the sandbox's own data folder, whatever XDG_DATA_HOME holds.
TEST_F(DataDir, LocalAppDataWins) {
    set_env("XDG_DATA_HOME", (root() / "xdg").string());
    EXPECT_EQ(data_dir(), expected_data_dir());
}

// The rule as a function of the environment: a relative or empty variable
// counts as unset, and without an absolute base there is no folder at all.
TEST(ResolveDataDir, TableOfEnvironments) {
    // Each row gives the variables the lookup can see, the account's home (nullopt when none is
    // known) and the expected folder. The order tried is LOCALAPPDATA, then XDG_DATA_HOME, then
    // HOME with .local/share, then the account home with .local/share.
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::optional<std::string> account_home;
        std::optional<std::filesystem::path> expected;  // nothing: no data folder
    };
    // For example, the fourth row has LOCALAPPDATA = rel, which is not absolute, so the lookup
    // falls through to XDG_DATA_HOME = /x and yields /x followed by the app's folder suffix. The
    // last row shows that "." and "./h" count as relative, and that an empty account home is no
    // base either.
    const Case cases[] = {
        {"LOCALAPPDATA wins",
         {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/a",
         "/l/app.quor.velm/data"},
        {"LOCALAPPDATA unset, XDG set", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/a", "/x/app.quor.velm/data"},
        {"empty LOCALAPPDATA counts as unset",
         {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}},
         "/a",
         "/x/app.quor.velm/data"},
        {"relative LOCALAPPDATA counts as unset",
         {{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "/x"}},
         "/a",
         "/x/app.quor.velm/data"},
        {"XDG unset", {{"HOME", "/h"}}, "/a", "/h/.local/share/app.quor.velm/data"},
        {"XDG empty", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/a", "/h/.local/share/app.quor.velm/data"},
        {"relative XDG counts as unset",
         {{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/h"}},
         "/a",
         "/h/.local/share/app.quor.velm/data"},
        {"HOME unset: the account's home", {}, "/a", "/a/.local/share/app.quor.velm/data"},
        {"relative HOME counts as unset", {{"HOME", "relhome"}}, "/a", "/a/.local/share/app.quor.velm/data"},
        {"every variable relative",
         {{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "x"}, {"HOME", "h"}},
         "/a",
         "/a/.local/share/app.quor.velm/data"},
        {"nothing at all", {}, std::nullopt, std::nullopt},
        {"relative HOME, no account", {{"HOME", "relhome"}}, std::nullopt, std::nullopt},
        {"relative everything, relative account home",
         {{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "x"}, {"HOME", "h"}},
         "a",
         std::nullopt},
        {"dot is relative too", {{"LOCALAPPDATA", "."}, {"HOME", "./h"}}, "", std::nullopt},
    };
    // SCOPED_TRACE tags any failure with the row's name, because every row shares this one test
    // body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment;
        // The lambda captures the row by reference. A name missing from the map reads as unset,
        // which differs from a present empty string, although the rule treats both the same.
        environment.variable = [&](const char* name) -> std::optional<std::string> {
            auto found = c.variables.find(name);
            if (found == c.variables.end()) return std::nullopt;
            return found->second;
        };
        environment.account_home = c.account_home;
        const Result<std::filesystem::path> folder = resolve_data_dir(environment);
        if (c.expected) {
            // A failure is mapped to the placeholder "(none)", so EXPECT_EQ prints a readable
            // mismatch instead of dereferencing an error result.
            EXPECT_EQ(folder.ok() ? *folder : std::filesystem::path("(none)"), *c.expected);
        } else {
            // When no folder is expected, the error must be no_data_dir_text. A success would
            // compare its path string and so fail as well.
            EXPECT_EQ(folder.ok() ? folder->string() : folder.error(), no_data_dir_text);
        }
    }
}

// LOCALAPPDATA becomes relative after SetUp, and the answer must then move to the XDG folder. That
// only holds if each call reads the environment again and skips the relative value.
TEST_F(DataDir, TheProcessEnvironmentIsReadAtEachCall) {
    set_env("LOCALAPPDATA", "relative");
    set_env("XDG_DATA_HOME", (root() / "xdg").string());
    EXPECT_EQ(data_dir(), root() / "xdg/app.quor.velm/data");
    // This second check makes sure the relative value was not resolved against the temporary
    // directory.
    EXPECT_EQ(data_dir().string().find(std::filesystem::temp_directory_path().string() + "/app.quor.velm"),
              std::string::npos);
}

// data_dir() only computes a path: the folder it names under root()/local must still be absent
// afterwards.
TEST_F(DataDir, ComputesWithoutCreatingAnything) {
    (void)data_dir();
    EXPECT_FALSE(std::filesystem::exists(root() / "local"));
}

// temp_json_path drops at most the final extension and appends .json.tmp in the same folder.
TEST(TempJsonPath, ReplacesTheExtensionInTheSameFolder) {
    struct Case {
        std::filesystem::path target;
        std::filesystem::path expected;
    };
    // Worked cases: /d/a.b.c loses only .c and becomes /d/a.b.json.tmp. A leading-dot name such as
    // .prefs has no extension to drop. A trailing dot is removed. A dot in the folder name /d.x is
    // ignored. A bare relative name stays relative.
    const Case cases[] = {
        {"/d/prefs.json", "/d/prefs.json.tmp"}, {"/d/apps.json", "/d/apps.json.tmp"},
        {"/d/prefs", "/d/prefs.json.tmp"},      {"/d/prefs.txt", "/d/prefs.json.tmp"},
        {"/d/a.b.c", "/d/a.b.json.tmp"},        {"/d/.prefs", "/d/.prefs.json.tmp"},
        {"/d/prefs.", "/d/prefs.json.tmp"},     {"/d.x/prefs", "/d.x/prefs.json.tmp"},
        {"prefs.json", "prefs.json.tmp"},
    };
    // The target is streamed with each failure so the failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(temp_json_path(c.target), c.expected) << c.target;
}

// The first write has to create the missing folders a and b. The second must fully replace the
// content, and no .tmp file may survive a successful rename.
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
    // The error is the system text for EISDIR. The untouched folder content and the absent .tmp
    // file show that the temporary was removed after the rename failed.
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(target / "keep"), "old");
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(target)));
}

TEST_F(DataDir, FailedWriteOfTheTemporaryLeavesTheTargetUntouched) {
    const std::filesystem::path target = root() / "apps.json";
    write_file(target, "old");
    // A folder sitting at the temporary's own path makes writing the temporary fail with EISDIR
    // before any rename, so the old target content must survive.
    std::filesystem::create_directories(temp_json_path(target));
    const Status written = write_json_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(target), "old");
}

TEST_F(DataDir, FailedFolderCreationWritesNothing) {
    // A regular file named blocker stops the creation of blocker/data. Only the "(os error "
    // marker is checked here, and the blocker file must keep its content.
    write_file(root() / "blocker", "a file where a folder should be");
    const std::filesystem::path target = root() / "blocker" / "data" / "apps.json";
    const Status written = write_json_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
    EXPECT_EQ(read_file(root() / "blocker"), "a file where a folder should be");
}

// Four threads each write 50 times, every write under lock_json_file, each with its own length and
// letter. If two writers ever shared the temporary, the final file could mix letters, so it must
// hold one letter throughout and leave no .tmp behind.
TEST_F(DataDir, WritesUnderTheLockNeverShareATemporary) {
    const std::filesystem::path target = root() / "apps.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // For example, w = 2 writes 1002 copies of 'c'.
            const std::string bytes(1000 + w, static_cast<char>('a' + w));
            for (int i = 0; i < 50; ++i) {
                // The lock lives until the end of the loop body, so it covers the whole write that
                // follows.
                auto lock = lock_json_file(target);
                EXPECT_TRUE(lock);
                EXPECT_TRUE(write_json_atomically(target, bytes));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string last = read_file(target);
    ASSERT_GE(last.size(), 1000u);
    // Every byte must equal the first, which means the file came from exactly one writer's bytes.
    EXPECT_EQ(last, std::string(last.size(), last.front()));
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(target)));
}

// Locking creates the missing folders a/b. Where a file stands in a folder's place, the answer is
// the system text for ENOTDIR.
TEST_F(DataDir, LockingCreatesTheFolderOrAnswersWhyNot) {
    const std::filesystem::path target = root() / "a" / "b" / "prefs.json";
    EXPECT_TRUE(lock_json_file(target));
    EXPECT_TRUE(std::filesystem::is_directory(target.parent_path()));
    write_file(root() / "blocker", "a file where a folder should be");
    auto blocked = lock_json_file(root() / "blocker" / "prefs.json");
    // A success would compare as an empty string and so fail the check.
    EXPECT_EQ(blocked.ok() ? "" : blocked.error(), os_error_text(ENOTDIR));
}

// The bound is inclusive. A file of exactly large.size() bytes, 204800 + 3 = 204803, is read
// whole; a bound one byte smaller gives EFBIG.
TEST_F(DataDir, ReadingAnswersTheWholeFileOrTheFailure) {
    const std::filesystem::path file = root() / "apps.json";
    std::string large(200 * 1024, 'x');
    large += "end";
    write_file(file, large);
    const Result<std::string> read = read_json_file(file, large.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, large);

    const Result<std::string> beyond = read_json_file(file, large.size() - 1);
    EXPECT_EQ(beyond.ok() ? "" : beyond.error(), os_error_text(EFBIG));

    // A missing file gives ENOENT and a folder gives EISDIR, each as the system's text and never
    // as an empty success.
    const Result<std::string> missing = read_json_file(root() / "missing.json", 100);
    EXPECT_EQ(missing.ok() ? "" : missing.error(), os_error_text(ENOENT));

    const Result<std::string> folder = read_json_file(root(), 100);
    EXPECT_EQ(folder.ok() ? "" : folder.error(), os_error_text(EISDIR));
}

// Each entry of testing::unreadable_files is built in its own numbered subfolder so entries don't
// collide. Whatever kind of path an entry makes, read_json_file with the same bound of 1000 must
// refuse it.
TEST_F(DataDir, OnlyRegularFilesAreReadAndNeverBeyondTheBound) {
    int index = 0;
    for (const testing::UnreadableFile& file : testing::unreadable_files()) {
        SCOPED_TRACE(file.name);
        const std::filesystem::path path = root() / std::to_string(index++) / "apps.json";
        testing::make_unreadable_file(file, path, "{}", 1000);
        const Result<std::string> read = read_json_file(path, 1000);
        EXPECT_FALSE(read);
    }
}

}  // namespace
}  // namespace velm
