// What the writes leave on disk besides the file itself: the folder entry
// made durable, no pile of temporaries after crashes, and private folders.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "background/autostart.h"
#include "background/toast.h"
#include "catalog/prefs.h"
#include "common/text.h"
#include "file_registry_fixture.h"
#include "platform/regfile/autostart_entry.h"
#include "platform/regfile/file_registry.h"
#include "support/fake_app.h"
#include "support/scoped_data_folder.h"

extern char** environ;

namespace velm {
namespace {

namespace fs = std::filesystem;
using velm::testing::read_whole_file;
using velm::testing::write_whole_file;

int run(std::vector<std::string> command) {
    std::vector<char*> arguments;
    for (auto& argument : command) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// After a power cut a rename counts only once its folder has reached the
// disk: every rename onto a file must be followed by an fsync of the folder
// that holds it, before the writer goes on.
TEST(DurableWrites, EveryAtomicWriteSyncsTheFolderAfterItsRename) {
    velm::testing::ScopedDataFolder sandbox;
    const fs::path data = sandbox.data_dir();
    const fs::path registry = sandbox.root() / "registry";
    const fs::path autostart = sandbox.root() / "autostart";
    const fs::path trace = sandbox.root() / "trace.txt";
    // LeakSanitizer can't run under ptrace, so an AddressSanitizer build of the writer traces without it.
    ASSERT_EQ(run({"/usr/bin/strace", "-f", "-y", "-qq", "-o", trace.string(), "-E", "ASAN_OPTIONS=detect_leaks=0",
                   "-e", "trace=rename,renameat,renameat2,fsync", VELM_ATOMIC_WRITES, data.string(), registry.string(),
                   autostart.string()}),
              0);
    std::ifstream lines(trace);
    const std::regex rename_call(R"re(rename(?:at2?)?\(.*"([^"]+)", (?:\d+<[^>]*>, )?"([^"]+)".*\) = 0)re");
    const std::regex fsync_call(R"re(fsync\(\d+<([^>]+)>\) = 0)re");
    std::string pending;  // the folder of the last rename, until it is synced
    std::set<std::string> renamed;
    std::vector<std::string> unsynced;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, rename_call)) {
            if (!pending.empty()) unsynced.push_back(pending);
            const fs::path target = match[2].str();
            renamed.insert(target.filename().string());
            pending = target.parent_path().string();
        } else if (std::regex_search(line, match, fsync_call) && match[1].str() == pending) {
            pending.clear();
        }
    }
    if (!pending.empty()) unsynced.push_back(pending);
    for (const char* name : {"prefs.json", "apps.json", "HKEY_CURRENT_USER.reg", "quor Velm.desktop", "icon.png"})
        EXPECT_TRUE(renamed.contains(name)) << name << " was not written by rename";
    EXPECT_EQ(unsynced, std::vector<std::string>{}) << "renames whose folder was not synced";
}

// ---- leftover temporaries ----

class Leftovers : public regfile::testing::FileRegistryTest {
protected:
    void plant(const std::string& name, std::chrono::minutes age) {
        const fs::path path = folders_.registry / name;
        write_whole_file(path, "a copy of the file");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(folders_.registry)) found.insert(item.path().filename());
        return found;
    }
};

// A writer killed between its temporary and its rename leaves a full copy;
// the next write removes such copies once they are older than any write
// takes, and nothing that is not one of them.
TEST_F(Leftovers, TheNextWriteRemovesOldTemporariesOfOursAndNothingElse) {
    fs::create_directories(folders_.registry);
    plant("HKEY_CURRENT_USER.reg.0123456789abcdef.tmp", std::chrono::minutes(60));
    plant("HKEY_CURRENT_USER.reg.fedcba9876543210.tmp", std::chrono::minutes(24 * 60));
    plant("HKEY_CURRENT_USER.reg.00000000000000ff.tmp", std::chrono::minutes(0));   // a write may be under way
    plant("HKEY_CURRENT_USER.reg.0123456789ABCDEF.tmp", std::chrono::minutes(60));  // not a name of ours
    plant("HKEY_CURRENT_USER.reg.backup.tmp", std::chrono::minutes(60));
    plant("HKEY_CURRENT_USER.reg.0123456789abcdef", std::chrono::minutes(60));
    plant("notes.0123456789abcdef.tmp", std::chrono::minutes(60));
    fs::create_directory(folders_.registry / "HKEY_CURRENT_USER.reg.aaaaaaaaaaaaaaaa.tmp");
    fs::last_write_time(folders_.registry / "HKEY_CURRENT_USER.reg.aaaaaaaaaaaaaaaa.tmp",
                        fs::file_time_type::clock::now() - std::chrono::minutes(60));

    auto key = registry_->create_key(RegistryRoot::CurrentUser, u"Software\\A", KeyAccess::All);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.value()->set_value(u"v", sz_value(u"1")).ok());

    EXPECT_EQ(names(),
              (std::set<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock",
                                     "HKEY_CURRENT_USER.reg.00000000000000ff.tmp",
                                     "HKEY_CURRENT_USER.reg.0123456789ABCDEF.tmp", "HKEY_CURRENT_USER.reg.backup.tmp",
                                     "HKEY_CURRENT_USER.reg.0123456789abcdef", "notes.0123456789abcdef.tmp",
                                     "HKEY_CURRENT_USER.reg.aaaaaaaaaaaaaaaa.tmp"}));
}

// ---- folder modes ----

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The folders that the program makes hold a user's private data: 0700
// whatever the umask leaves; a folder that was there keeps its mode, and so
// does an existing file.
TEST(PrivateFolders, EveryFolderTheProgramCreatesIsTheUsersAlone) {
    const mode_t mask = ::umask(022);
    velm::testing::ScopedDataFolder sandbox;
    const fs::path base = sandbox.root() / "local";  // there before, as the user's own folder
    fs::create_directories(base);
    fs::permissions(base, static_cast<fs::perms>(0755));
    const fs::path config = sandbox.root() / "config";
    const regfile::RegistryFolders folders{config / "app.quor.velm" / "registry", config / "autostart"};

    EXPECT_TRUE(save_prefs(sandbox.data_dir(), {true, {}}));
    regfile::FileRegistry registry(folders);
    EXPECT_TRUE(set_autostart(registry, Autostart::On, "/usr/bin/quor-velm").ok());
    ::umask(mask);

    EXPECT_EQ(mode_of(base), 0755u) << "an existing folder keeps its mode";
    for (const fs::path& folder : {base / "app.quor.velm", sandbox.data_dir(), config, config / "app.quor.velm",
                                   folders.registry, folders.autostart}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(mode_of(folder), 0700u);
    }
    // An existing file keeps its own mode through a rewrite.
    fs::permissions(prefs_path(sandbox.data_dir()), static_cast<fs::perms>(0640));
    EXPECT_TRUE(save_prefs(sandbox.data_dir(), {false, {}}));
    EXPECT_EQ(mode_of(prefs_path(sandbox.data_dir())), 0640u);
}

}  // namespace
}  // namespace velm
