// Two copies of the program writing one data folder at once: real processes
// (the helper velm_json_file_hammer) saving prefs.json and apps.json while
// this one reads both files.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_fetch.h"
#include "catalog/data_dir.h"
#include "catalog/prefs.h"
#include "support/scoped_data_folder.h"

// Runs two helper processes that repeatedly save the data folder's preferences and catalogue cache
// while this process keeps reading both files, and counts every read that comes back missing or
// incomplete. Both files are seeded before the helpers start, so every read has a known good shape
// to be checked against. The read loop keeps going until both children have been reaped, then
// checks their exit statuses and the two bad-read counters. `environ` is declared here so that
// `posix_spawn` can hand this process's environment to each helper.
extern char** environ;

namespace velm {
namespace {

// Returns the child's pid, or -1 if spawning fails. The argv entries point into locals, which stay
// alive until `posix_spawn` returns, and the array ends with the nullptr it requires.
pid_t start_hammer(const std::filesystem::path& data_dir, const std::string& tag, int rounds) {
    std::string program = VELM_JSON_FILE_HAMMER;
    std::string folder = data_dir.string();
    std::string rounds_text = std::to_string(rounds);
    std::vector<char*> arguments{program.data(), folder.data(), const_cast<char*>(tag.c_str()), rounds_text.data(),
                                 nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) return -1;
    return child;
}

TEST(SharedDataFolder, TwoProcessesSavingAtOnceNeverFailAndNeverShowAPartFile) {
    testing::ScopedDataFolder sandbox;
    const std::filesystem::path folder = sandbox.data_dir();
    // Seeds notify on with exactly two announced keys, which is the shape the read loop demands of
    // every read.
    ASSERT_TRUE(save_prefs(folder, {true, {"start", "0"}}));
    {
        // The initial cache is written while holding the same file lock that the savers use.
        auto lock = lock_json_file(catalog_cache_path(folder));
        ASSERT_TRUE(lock);
        // 1000 copies of one character: a good read is at least 1000 bytes long and made of a
        // single repeated character.
        ASSERT_TRUE(write_json_atomically(catalog_cache_path(folder), std::string(1000, 's')));
    }

    std::vector<pid_t> children{start_hammer(folder, "alpha", 300), start_hammer(folder, "beta", 300)};
    for (pid_t child : children) ASSERT_GT(child, 0);

    int reads = 0;
    int bad_prefs = 0;
    int bad_lists = 0;
    std::vector<int> statuses;
    // Keeps reading until each child has been reaped; a reaped pid is set to 0 so that `waitpid`
    // is never called on it again.
    while (statuses.size() < children.size()) {
        auto prefs_bytes = read_json_file(prefs_path(folder), max_prefs_size);
        const Prefs prefs = prefs_bytes ? prefs_from_text(*prefs_bytes) : Prefs{};
        // Every read must still show notify on and the two seeded keys; a failed read falls back
        // to `Prefs{}` and is judged by the same rule.
        if (!prefs.notify || prefs.announced.size() != 2) ++bad_prefs;
        auto list = read_json_file(catalog_cache_path(folder), max_app_list_size);
        // The size test runs first, so `front()` is never reached on an empty string;
        // `find_first_not_of` flags any file that mixes characters.
        if (!list || list->size() < 1000 || list->find_first_not_of(list->front()) != std::string::npos) ++bad_lists;
        ++reads;
        for (pid_t& child : children) {
            int status = 0;
            // WNOHANG lets the loop go on reading while the children are still running.
            if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                statuses.push_back(status);
                child = 0;
            }
        }
    }
    // Each child must have exited normally with status 0.
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(bad_prefs, 0) << "of " << reads << " reads";
    EXPECT_EQ(bad_lists, 0) << "of " << reads << " reads";
    const Prefs final_prefs = load_prefs(folder);
    EXPECT_TRUE(final_prefs.notify);
    EXPECT_EQ(final_prefs.announced.size(), 2u);
}

}  // namespace
}  // namespace velm
