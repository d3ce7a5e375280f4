/*
 * Tests the preferences record. prefs_to_text writes a fixed indented layout byte for byte, and
 * prefs_from_text reads leniently but answers the whole defaults on any doubt. load_prefs,
 * save_prefs and update_prefs work on prefs.json inside the folder from DataFolderTest's
 * expected_data_dir(), using a temporary at temp_json_path that must never be left behind. Failed
 * saves must keep the old content. A process without an absolute data folder must touch nothing,
 * and concurrent read-change-writes must lose no key.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "catalog/data_dir.h"
#include "catalog/prefs.h"
#include "common/os_error.h"
#include "data_folder_fixture.h"
#include "support/unreadable_files.h"

namespace velm {
namespace {

using PrefsFile = testing::DataFolderTest;

// The default-constructed record, notify false and no announced entries, which every refused or
// unreadable input must yield.
const Prefs defaults{};

TEST(PrefsText, IsWrittenByteForByte) {
    struct Case {
        const char* name;
        Prefs prefs;
        std::string expected;
    };
    const Case cases[] = {
        {"defaults", {}, "{\n  \"notify\": false,\n  \"announced\": []\n}"},
        {"one entry", {true, {"x"}}, "{\n  \"notify\": true,\n  \"announced\": [\n    \"x\"\n  ]\n}"},
        {"two entries in order",
         {false, {"notes@2.0", "app:1"}},
         "{\n  \"notify\": false,\n  \"announced\": [\n    \"notes@2.0\",\n    \"app:1\"\n  ]\n}"},
        {"escapes",
         {true, {"q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\u00e9\U0001F600"}},
         "{\n  \"notify\": true,\n  \"announced\": [\n    "
         "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\u00e9\U0001F600\"\n  ]\n}"},
        {"invalid UTF-8 written as U+FFFD",
         {true, {"a\xff"}},
         "{\n  \"notify\": true,\n  \"announced\": [\n    \"a\ufffd\"\n  ]\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(prefs_to_text(c.prefs), c.expected) << c.name;
    // The defaults text is 40 bytes: 2 for the opening brace line, 19 for the notify line, 18 for
    // the announced line and 1 for the closing brace, with no newline at the end.
    EXPECT_EQ(prefs_to_text({}).size(), 40u);
    // The 50 bytes trace as 2 + 18 (true is one byte shorter than false) + 17 for the opening
    // announced line + 8 for the entry + 4 for the closing bracket line + 1 for the brace.
    EXPECT_EQ(prefs_to_text({true, {"x"}}).size(), 50u);
}

TEST(PrefsText, LenientReader) {
    struct Case {
        const char* name;
        std::string text;
        Prefs expected;
    };
    // Reading is all or nothing. A single well-formed object gives its known keys, and missing
    // keys keep their defaults. Unknown keys of any shape are skipped, even when repeated or
    // nested. A known key that is repeated, of the wrong type, or holding a wrong element makes
    // the whole answer defaults, so notify true is lost too. The same happens for text after the
    // object, a byte-order mark, form feed, or invalid UTF-8 anywhere, even inside a skipped
    // string.
    const Case cases[] = {
        {"as written", "{\n  \"notify\": true,\n  \"announced\": [\n    \"x\"\n  ]\n}", {true, {"x"}}},
        {"empty object", "{}", defaults},
        {"only notify", "{\"notify\":true}", {true, {}}},
        {"only announced", "{\"announced\":[\"a\",\"b\"]}", {false, {"a", "b"}}},
        {"white space around", " \r\n\t{\"notify\":true} \n", {true, {}}},
        {"escapes read back",
         "{\"announced\":[\"\\\"\\u0001\\u00e9\\ud83d\\ude00\"]}",
         {false, {"\"\x01\u00e9\U0001F600"}}},
        {"key in other case is skipped", "{\"Notify\":true}", defaults},
        {"other keys skipped", "{\"x\":[1,{\"notify\":5}],\"notify\":true,\"y\":{\"a\":[[]]},\"z\":null}", {true, {}}},
        {"other key twice", "{\"x\":1,\"notify\":true,\"x\":\"again\"}", {true, {}}},
        {"nested known keys are other keys", "{\"x\":{\"notify\":\"no\",\"announced\":3},\"notify\":true}", {true, {}}},
        {"notify twice", "{\"notify\":true,\"notify\":true}", defaults},
        {"announced twice", "{\"notify\":true,\"announced\":[],\"announced\":[]}", defaults},
        {"notify as string", "{\"notify\":\"true\"}", defaults},
        {"notify as null", "{\"notify\":null}", defaults},
        {"announced as null", "{\"notify\":true,\"announced\":null}", defaults},
        {"notify as number", "{\"notify\":1}", defaults},
        {"notify as object", "{\"notify\":{}}", defaults},
        {"announced holding a number", "{\"notify\":true,\"announced\":[\"a\",1]}", defaults},
        {"announced holding an array", "{\"notify\":true,\"announced\":[[\"a\"]]}", defaults},
        {"announced as string", "{\"notify\":true,\"announced\":\"a\"}", defaults},
        {"text after the object", "{\"notify\":true}x", defaults},
        {"NUL and text after the object", std::string("{\"notify\":true}\0x", 17), defaults},
        {"second object", "{\"notify\":true}{}", defaults},
        {"top level array", "[true]", defaults},
        {"top level string", "\"notify\"", defaults},
        {"top level number", "1", defaults},
        {"top level true", "true", defaults},
        {"top level null", "null", defaults},
        {"empty file", "", defaults},
        {"white space only", "  \n", defaults},
        {"byte-order mark", "\xEF\xBB\xBF{\"notify\":true}", defaults},
        {"invalid UTF-8 in a skipped string", "{\"notify\":true,\"x\":\"\xff\"}", defaults},
        {"invalid UTF-8 outside strings", "{\"notify\":true}\xff", defaults},
        {"syntax error", "{\"notify\":true,}", defaults},
        {"unterminated", "{\"notify\":true", defaults},
        {"form feed is not JSON white space", "\f{\"notify\":true}", defaults},
        // Numbers beyond the double range are valid JSON values too.
        {"huge number skipped", "{\"notify\":true,\"x\":1e400}", {true, {}}},
        {"390-digit integer skipped", "{\"x\":" + std::string(390, '9') + ",\"notify\":true}", {true, {}}},
        {"huge numbers nested in a skipped member", "{\"x\":[-1E+400,{\"y\":1.5e999}],\"notify\":true}", {true, {}}},
        {"tiny number skipped", "{\"notify\":true,\"x\":1e-400}", {true, {}}},
        {"notify as a huge number", "{\"notify\":1e400}", defaults},
        {"announced holding a huge number", "{\"notify\":true,\"announced\":[\"a\",1e400]}", defaults},
        {"huge number written as text", "{\"announced\":[\"1e400\"]}", {false, {"1e400"}}},
        {"huge number with a leading zero", "{\"notify\":true,\"x\":01e400}", defaults},
        {"huge number then text after the object", "{\"notify\":true,\"x\":1e400}x", defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prefs_from_text(c.text), c.expected);
    }
}

// Loading from a missing folder must not create it; only the first save creates the folder and the
// 40-byte file.
TEST_F(PrefsFile, MissingFileGivesDefaultsAndFirstSaveCreatesFolderAndFile) {
    EXPECT_EQ(prefs_path(expected_data_dir()), expected_data_dir() / "prefs.json");
    EXPECT_EQ(load_prefs(expected_data_dir()), defaults);
    EXPECT_FALSE(std::filesystem::exists(expected_data_dir()));

    ASSERT_TRUE(save_prefs(expected_data_dir(), {}));
    EXPECT_EQ(read_file(prefs_path(expected_data_dir())), "{\n  \"notify\": false,\n  \"announced\": []\n}");
    EXPECT_EQ(std::filesystem::file_size(prefs_path(expected_data_dir())), 40u);
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(prefs_path(expected_data_dir()))));
}

// The second, shorter save must replace the file rather than write over its start, which the
// 50-byte size shows; the first round trip covers escapes, control bytes, an empty entry and
// non-ASCII text.
TEST_F(PrefsFile, SavedRecordReadsBackUnchanged) {
    const Prefs prefs{true, {"q\"uote", "tab\there", "\x01\x1f", "", "\u00e9\u03a3\U0001F600", "notes@2.0"}};
    ASSERT_TRUE(save_prefs(expected_data_dir(), prefs));
    EXPECT_EQ(load_prefs(expected_data_dir()), prefs);
    ASSERT_TRUE(save_prefs(expected_data_dir(), {true, {"x"}}));
    EXPECT_EQ(std::filesystem::file_size(prefs_path(expected_data_dir())), 50u);
    EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{true, {"x"}}));
}

// A folder at the file's name can't be read as a file, and load answers defaults instead of
// failing.
TEST_F(PrefsFile, UnreadableFileGivesDefaults) {
    std::filesystem::create_directories(prefs_path(expected_data_dir()));
    EXPECT_EQ(load_prefs(expected_data_dir()), defaults);
}

TEST_F(PrefsFile, DamagedFileGivesDefaults) {
    // Trailing text makes the whole file count as damaged, so even its valid notify and announced
    // are dropped.
    write_file(prefs_path(expected_data_dir()), "{\"notify\":true,\"announced\":[\"a\"]} trailing");
    EXPECT_EQ(load_prefs(expected_data_dir()), defaults);
}

TEST_F(PrefsFile, FailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
    // A non-empty folder named prefs.json stands for a file another program keeps locked.
    write_file(prefs_path(expected_data_dir()) / "keep", "old");
    // The rename onto a non-empty folder fails with EISDIR; the status carries os_error_text of
    // that code, the folder's content stays and no temporary is left behind.
    const Status saved = save_prefs(expected_data_dir(), {true, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(prefs_path(expected_data_dir()) / "keep"), "old");
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(prefs_path(expected_data_dir()))));
}

TEST_F(PrefsFile, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(save_prefs(expected_data_dir(), {true, {"x"}}));
    std::filesystem::create_directories(temp_json_path(prefs_path(expected_data_dir())));
    // A folder at the temporary's name makes the save fail with EISDIR, and the record saved
    // before still loads.
    const Status saved = save_prefs(expected_data_dir(), {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), os_error_text(EISDIR));
    EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{true, {"x"}}));
}

TEST_F(PrefsFile, FailedUpdateAnswersTheTextAndKeepsTheFile) {
    ASSERT_TRUE(save_prefs(expected_data_dir(), {false, {"a"}}));
    std::filesystem::create_directories(temp_json_path(prefs_path(expected_data_dir())));
    // update_prefs loads, lets the callback change the record and saves; when the save fails the
    // error text comes back and the stored record still lacks the change.
    const Status updated = update_prefs(expected_data_dir(), [](Prefs& prefs) { prefs.notify = true; });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), os_error_text(EISDIR));
    EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{false, {"a"}}));
}

TEST_F(PrefsFile, AnythingButASmallRegularFileGivesDefaultsAtOnce) {
    // Each case puts one kind of thing from unreadable_files at the file's path; load must answer
    // defaults for every kind.
    for (const testing::UnreadableFile& file : testing::unreadable_files()) {
        SCOPED_TRACE(file.name);
        std::filesystem::remove_all(expected_data_dir());
        testing::make_unreadable_file(file, prefs_path(expected_data_dir()), "{\"notify\":true}", max_prefs_size);
        EXPECT_EQ(load_prefs(expected_data_dir()), defaults);
        // A read-change-write starts from the defaults too; the new file then
        // replaces the thing (a folder with files in it can't be replaced).
        const Status updated = update_prefs(expected_data_dir(), [](Prefs& prefs) { prefs.announced = {"x"}; });
        // Only a folder with files in it can't be replaced, so its update fails with EISDIR. For
        // every other kind the update succeeds and the result holds just the change, with notify
        // still false because the read gave defaults.
        if (file.kind == testing::UnreadableKind::Folder) {
            EXPECT_EQ(updated.ok() ? "" : updated.error(), os_error_text(EISDIR));
        } else {
            EXPECT_TRUE(updated);
            EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{false, {"x"}}));
        }
    }
}

TEST_F(PrefsFile, ALargeFileWithinTheBoundIsRead) {
    std::string text = "{\"notify\":true}";
    // Spaces pad the text to exactly max_prefs_size bytes; trailing JSON white space is allowed,
    // so the object is still read.
    text.resize(max_prefs_size, ' ');
    write_file(prefs_path(expected_data_dir()), text);
    EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{true, {}}));
}

// Whatever lies at the temporary's name is a leftover of a failed write, or
// planted: it is removed, and the new content never goes through it.
TEST_F(PrefsFile, WhatLiesAtTheTemporaryIsRemovedNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool link;
    };
    const Case cases[] = {{"leftover temporary", false}, {"link to another file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(expected_data_dir());
        const std::filesystem::path elsewhere = root() / "elsewhere.txt";
        write_file(elsewhere, "not yours");
        std::filesystem::create_directories(expected_data_dir());
        // With a link, a save that wrote through it would change elsewhere.txt; the checks require
        // that file unchanged and prefs.json a regular file with the new text.
        if (c.link) std::filesystem::create_symlink(elsewhere, temp_json_path(prefs_path(expected_data_dir())));
        else write_file(temp_json_path(prefs_path(expected_data_dir())), "{\"notify\":false, \"half written");
        EXPECT_TRUE(save_prefs(expected_data_dir(), {true, {"x"}}));
        EXPECT_EQ(read_file(elsewhere), "not yours");
        EXPECT_FALSE(std::filesystem::is_symlink(prefs_path(expected_data_dir())));
        EXPECT_EQ(read_file(prefs_path(expected_data_dir())), prefs_to_text({true, {"x"}}));
        // symlink_status looks at the link itself, so a leftover link at the temporary's name is
        // caught whether or not its target exists.
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(temp_json_path(prefs_path(expected_data_dir())))));
    }
}

// A process of an account without a home (no passwd entry) and a relative
// HOME: the data folder has no absolute base. Nothing may then be read from
// or written to the working folder.
TEST(PrefsWithoutADataFolder, NothingIsReadOrWrittenRelativeToTheWorkingFolder) {
    // Switching to another account needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an account without a passwd entry";
    testing::ScopedDataFolder sandbox;
    const std::filesystem::path work = sandbox.root() / "work";
    const std::filesystem::path relative_prefs = work / "relhome/.local/share/app.quor.velm/data/prefs.json";
    // A valid file is planted where the relative HOME would lead; reading it would show up in the
    // report as notify true instead of defaults.
    testing::write_whole_file(relative_prefs, "{\"notify\":true}");
    // The child runs as an unprivileged account, so the sandbox and work folders are opened to all
    // for it to chdir into.
    std::filesystem::permissions(sandbox.root(), std::filesystem::perms::all);
    std::filesystem::permissions(work, std::filesystem::perms::all);

    // The child's results come back as one text joined by "|" through a pipe, since checks made in
    // the forked child don't reach the parent's test results.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        // An unused user and group number: no passwd entry names them.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::chdir(work.c_str()) != 0) ::_exit(2);
        ::unsetenv("LOCALAPPDATA");
        ::setenv("XDG_DATA_HOME", "xdg", 1);
        ::setenv("HOME", "relhome", 1);
        // XDG_DATA_HOME and HOME are both relative and no passwd entry exists, so data_dir() has
        // no absolute base.
        const std::filesystem::path folder = data_dir();
        std::string report = load_prefs(folder) == Prefs{} ? "defaults" : "read the relative file";
        const Status saved = save_prefs(folder, {true, {"x"}});
        report += "|" + (saved ? std::string("saved") : saved.error());
        const Status updated = update_prefs(folder, [](Prefs& prefs) { prefs.notify = true; });
        report += "|" + (updated ? std::string("saved") : updated.error());
        (void)!::write(answer[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string report;
    char buffer[512];
    // The parent closed its write end first, so read reaches end of file once the child exits and
    // its end closes.
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 2 means the child could not switch account or working folder.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text(no_data_dir_text);
    // Load answers defaults, and both save and update fail with no_data_dir_text.
    EXPECT_EQ(report, "defaults|" + text + "|" + text);
    // The tree under work is exactly what was planted: no file, folder or temporary appeared.
    EXPECT_EQ(testing::tree_of(work), (std::vector<std::string>{"relhome/", "relhome/.local/", "relhome/.local/share/",
                                                                "relhome/.local/share/app.quor.velm/",
                                                                "relhome/.local/share/app.quor.velm/data/",
                                                                "relhome/.local/share/app.quor.velm/data/prefs.json"}));
}

// Each writer adds its own keys through read-change-write; a write that read
// before another's save and saved after it would drop that key.
TEST_F(PrefsFile, ConcurrentReadChangeWritesLoseNothing) {
    // Four writers add 25 keys each and one more thread flips notify, all through update_prefs;
    // the end state must hold all 100 keys and notify true.
    ASSERT_TRUE(save_prefs(expected_data_dir(), {}));
    constexpr int writers = 4;
    constexpr int rounds = 25;
    std::atomic<bool> reader_saw_damage = false;
    std::atomic<bool> done = false;
    // The reader keeps loading while the writers run; a list shorter than the last one seen means
    // a torn or defaulted read.
    std::thread reader([&] {
        std::size_t seen = 0;
        while (!done) {
            const Prefs now = load_prefs(expected_data_dir());
            // A whole file only ever grows here; defaults would mean a torn read.
            if (now.announced.size() < seen) reader_saw_damage = true;
            seen = now.announced.size();
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([this, w] {
            for (int i = 0; i < rounds; ++i) {
                // Keys are "writer:round", such as "2:7", so all 100 are distinct and a lost one
                // shows as a smaller count.
                const std::string key = std::to_string(w) + ":" + std::to_string(i);
                EXPECT_TRUE(update_prefs(expected_data_dir(), [&](Prefs& prefs) { prefs.announced.push_back(key); }));
            }
        });
    }
    // The switch flips while the others write; its value must survive them all.
    threads.emplace_back(
        [this] { EXPECT_TRUE(update_prefs(expected_data_dir(), [](Prefs& prefs) { prefs.notify = true; })); });
    for (std::thread& thread : threads) thread.join();
    // The reader stops only after every writer has joined.
    done = true;
    reader.join();

    const Prefs final_prefs = load_prefs(expected_data_dir());
    EXPECT_TRUE(final_prefs.notify);
    EXPECT_EQ(final_prefs.announced.size(), static_cast<std::size_t>(writers * rounds));
    EXPECT_FALSE(reader_saw_damage);
    // After all the saves, no temporary may remain.
    EXPECT_FALSE(std::filesystem::exists(temp_json_path(prefs_path(expected_data_dir()))));
}

// An update check keeps its new keys but never the notify value it read earlier.
TEST_F(PrefsFile, UpdateChangesOnlyWhatTheCallerChanges) {
    // The check's copy is stale, yet replacing announced through update_prefs keeps the notify
    // true written meanwhile, because update reads the record afresh rather than saving the copy.
    ASSERT_TRUE(save_prefs(expected_data_dir(), {false, {"old"}}));
    const Prefs seen_by_check = load_prefs(expected_data_dir());
    ASSERT_TRUE(update_prefs(expected_data_dir(), [](Prefs& prefs) { prefs.notify = true; }));  // the switch, meanwhile
    ASSERT_TRUE(update_prefs(expected_data_dir(), [&](Prefs& prefs) { prefs.announced = {"new"}; }));
    EXPECT_FALSE(seen_by_check.notify);
    EXPECT_EQ(load_prefs(expected_data_dir()), (Prefs{true, {"new"}}));
}

}  // namespace
}  // namespace velm
