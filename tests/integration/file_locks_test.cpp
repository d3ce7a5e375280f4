// The locks that keep two writers of one file apart, on real files with real
// second processes: every name of a registry file shares one lock, a lock
// file of any shape never stops saves for good, and a lock that another
// process keeps holding makes a write fail after a bounded wait.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background/autostart.h"
#include "catalog/data_dir.h"
#include "catalog/prefs.h"
#include "common/text.h"
#include "file_registry_fixture.h"
#include "platform/regfile/file_registry.h"
#include "support/scoped_data_folder.h"

extern char** environ;

namespace velm {
namespace {

namespace fs = std::filesystem;
using velm::testing::read_whole_file;
using velm::testing::write_whole_file;

constexpr std::u16string_view shared_key = u"Software\\Shared";

// Another process that takes the lock file and keeps it until it is ended:
// util-linux's flock(1) running a long sleep.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lock_file) {
        std::string program = "/usr/bin/flock";
        std::string path = lock_file.string();
        std::string sleep = "sleep";
        std::string seconds = "300";
        std::vector<char*> arguments{program.data(), path.data(), sleep.data(), seconds.data(), nullptr};
        // A group of its own, so that ending it ends the sleep that inherits the lock.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, &attributes, arguments.data(), environ) != 0) pid_ = -1;
        ::posix_spawnattr_destroy(&attributes);
        // Held once a try of our own is refused.
        for (int i = 0; pid_ > 0 && i < 3000 && !held(lock_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LockHolder() { end(); }
    bool running() const {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    void end() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    static bool held(const fs::path& lock_file) {
        const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return busy;
    }

private:
    pid_t pid_ = -1;
};

// Runs `call` on a thread of its own; waits for it far longer than any bounded
// lock wait. A call still blocked then is reported, and the holder is ended so
// that the thread can finish.
template <typename Call>
auto finishes_while_held(LockHolder& holder, Call call) -> std::optional<decltype(call())> {
    auto answer = std::async(std::launch::async, call);
    const bool returned = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool still_held = holder.running();
    holder.end();
    auto value = answer.get();
    if (!returned || !still_held) return std::nullopt;
    return value;
}

class RegistryLocks : public regfile::testing::FileRegistryTest {
protected:
    void expect_held_unopenable_lock_waited_for(bool busy);
};

// Two registry folders whose current-user file is a link to one shared file,
// each written by a process of its own: no value of either may be lost.
TEST_F(RegistryLocks, TwoNamesOfOneFileShareOneLockAcrossProcesses) {
    const fs::path shared = root_ / "kept" / "shared.reg";
    write_whole_file(shared, "Windows Registry Editor Version 5.00\n");
    std::vector<regfile::RegistryFolders> folders;
    for (const char* name : {"one", "two"}) {
        regfile::RegistryFolders own{root_ / name / "registry", root_ / name / "autostart"};
        fs::create_directories(own.registry);
        fs::create_symlink(fs::path("../..") / "kept" / "shared.reg", own.registry / "HKEY_CURRENT_USER.reg");
        folders.push_back(own);
    }
    constexpr int values_each = 300;
    std::vector<pid_t> children;
    for (std::size_t p = 0; p < folders.size(); ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            regfile::FileRegistry own(folders[p]);
            int failures = 0;
            for (int i = 0; i < values_each; ++i) {
                auto key = own.create_key(RegistryRoot::CurrentUser, shared_key, KeyAccess::All);
                const std::u16string name = utf8_to_utf16("P" + std::to_string(p) + "-" + std::to_string(i));
                if (!key.ok() || !key.value()->set_value(name, sz_value(u"x")).ok()) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    }
    EXPECT_TRUE(fs::is_symlink(folders[0].registry / "HKEY_CURRENT_USER.reg"));
    regfile::FileRegistry through_one(folders[0]);
    auto read = through_one.open_key(RegistryRoot::CurrentUser, shared_key, KeyAccess::Read);
    ASSERT_TRUE(read.ok());
    int kept = 0;
    for (std::size_t p = 0; p < folders.size(); ++p)
        for (int i = 0; i < values_each; ++i)
            kept += read.value()->query_value(utf8_to_utf16("P" + std::to_string(p) + "-" + std::to_string(i))).ok();
    EXPECT_EQ(kept, 2 * values_each);
}

// ---- lock files that are not a plain writable file ----

enum class LockShape { ReadOnly, Unreadable, LinkToAFileElsewhere, DanglingLink, EmptyFolder, Fifo };

struct ShapeCase {
    const char* name;
    LockShape shape;
};

const ShapeCase shape_cases[] = {
    {"read-only file", LockShape::ReadOnly},
    {"link to a file elsewhere", LockShape::LinkToAFileElsewhere},
    {"dangling link", LockShape::DanglingLink},
    {"empty folder", LockShape::EmptyFolder},
    {"FIFO", LockShape::Fifo},
};

// Puts the shape at `lock_file`; `elsewhere` is the file a link points at.
void make_lock_shape(LockShape shape, const fs::path& lock_file, const fs::path& elsewhere) {
    fs::create_directories(lock_file.parent_path());
    switch (shape) {
        case LockShape::ReadOnly:
            write_whole_file(lock_file, "");
            fs::permissions(lock_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case LockShape::Unreadable:
            write_whole_file(lock_file, "");
            fs::permissions(lock_file, fs::perms::none);
            break;
        case LockShape::LinkToAFileElsewhere:
            write_whole_file(elsewhere, "not yours");
            fs::create_symlink(elsewhere, lock_file);
            break;
        case LockShape::DanglingLink: fs::create_symlink(elsewhere, lock_file); break;
        case LockShape::EmptyFolder: fs::create_directory(lock_file); break;
        case LockShape::Fifo: ASSERT_EQ(::mkfifo(lock_file.c_str(), 0644), 0); break;
    }
}

void expect_nothing_written_elsewhere(LockShape shape, const fs::path& elsewhere) {
    if (shape == LockShape::LinkToAFileElsewhere) {
        EXPECT_EQ(read_whole_file(elsewhere), "not yours");
    }
    if (shape == LockShape::DanglingLink) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    }
}

TEST_F(RegistryLocks, ALockFileOfAnyShapeLetsWritesGoOn) {
    for (const ShapeCase& c : shape_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "registry");
        fs::remove_all(root_ / "elsewhere");
        const fs::path lock_file = folders_.registry / "HKEY_CURRENT_USER.reg.lock";
        const fs::path elsewhere = root_ / "elsewhere" / "target";
        fs::create_directories(elsewhere.parent_path());
        make_lock_shape(c.shape, lock_file, elsewhere);
        for (int round = 0; round < 2; ++round) {
            auto key = registry_->create_key(RegistryRoot::CurrentUser, shared_key, KeyAccess::All);
            ASSERT_TRUE(key.ok()) << key.error().text;
            auto set = key.value()->set_value(u"V" + utf8_to_utf16(std::to_string(round)), sz_value(u"x"));
            EXPECT_TRUE(set.ok()) << set.error().text;
        }
        expect_nothing_written_elsewhere(c.shape, elsewhere);
        EXPECT_FALSE(fs::is_symlink(lock_file));
    }
}

class PrefsLocks : public ::testing::Test {
protected:
    velm::testing::ScopedDataFolder sandbox_;
};

TEST_F(PrefsLocks, ALockFileOfAnyShapeLetsSavesGoOn) {
    for (const ShapeCase& c : shape_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_.data_dir());
        const fs::path lock_file = sandbox_.data_dir() / "prefs.json.lock";
        const fs::path elsewhere = sandbox_.root() / "elsewhere";
        fs::remove_all(elsewhere);
        make_lock_shape(c.shape, lock_file, elsewhere);
        const Status saved = save_prefs(sandbox_.data_dir(), {true, {"a"}});
        EXPECT_TRUE(saved) << saved.error();
        const Status updated = update_prefs(sandbox_.data_dir(), [](Prefs& prefs) { prefs.announced = {"b"}; });
        EXPECT_TRUE(updated) << updated.error();
        EXPECT_EQ(load_prefs(sandbox_.data_dir()), (Prefs{true, {"b"}}));
        expect_nothing_written_elsewhere(c.shape, elsewhere);
    }
}

// A folder with something in it is not ours to empty: the save fails, and its
// text names the lock file and what to do.
TEST_F(PrefsLocks, ALockFileThatCantBeReplacedIsNamedInTheFailure) {
    const fs::path lock_file = sandbox_.data_dir() / "prefs.json.lock";
    write_whole_file(lock_file / "something", "kept");
    const Status saved = save_prefs(sandbox_.data_dir(), {true, {}});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(lock_file.string()), std::string::npos) << saved.error();
    EXPECT_NE(saved.error().find("remove it"), std::string::npos) << saved.error();
    EXPECT_EQ(read_whole_file(lock_file / "something"), "kept");
}

// ---- writers of another account ----

// Root's writes pass every permission, so as root the writers run as an
// account of their own.
constexpr uid_t writers_account = 54321;

bool running_as_root() { return ::geteuid() == 0; }

// Gives `folder` and everything in it to the writers' account, so that they
// can make and remove entries there.
void hand_to_writers(const fs::path& folder) {
    if (!running_as_root()) return;
    ASSERT_EQ(::lchown(folder.c_str(), writers_account, writers_account), 0);
    for (const auto& item : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(item.path().c_str(), writers_account, writers_account), 0) << item.path();
}

// Runs `call` in a child process, as the writers' account when this one is
// root, and answers the text that it returned.
std::string in_writer_process(const std::function<std::string()>& call) {
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(answer[0]);
        if (running_as_root() && (::setgid(writers_account) != 0 || ::setuid(writers_account) != 0)) ::_exit(2);
        const std::string text = call();
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(answer[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the writer ended abnormally: " + text;
    return text;
}

// One value written through a registry of these folders: "written", or why not.
std::string write_one_value(const regfile::RegistryFolders& folders) {
    regfile::FileRegistry registry(folders);
    auto key = registry.create_key(RegistryRoot::CurrentUser, shared_key, KeyAccess::All);
    if (!key.ok()) return key.error().text;
    auto set = key.value()->set_value(u"V", sz_value(u"x"));
    return set.ok() ? "written" : set.error().text;
}

// Lock files left by a run of the program as another account (with sudo, as
// root): the user's own process can read some and none of them can it open
// for writing. Runs the saves as the writers' account.
TEST(LockFilesOfAnotherAccount, NeverStopSavesOfTheUser) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make files of another account";
    struct Case {
        const char* name;
        mode_t mode;
    };
    const Case cases[] = {{"root's, readable by all", 0644},
                          {"root's, unreadable", 0600},
                          {"the user's, read-only", 0444}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velm::testing::ScopedDataFolder sandbox;
        const fs::path data = sandbox.data_dir();
        const regfile::RegistryFolders folders{sandbox.root() / "registry", sandbox.root() / "autostart"};
        fs::create_directories(data);
        fs::create_directories(folders.registry);
        for (const fs::path& lock : {data / "prefs.json.lock", folders.registry / "HKEY_CURRENT_USER.reg.lock"}) {
            write_whole_file(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
            if (c.mode == 0444) {
                ASSERT_EQ(::chown(lock.c_str(), writers_account, writers_account), 0);
            }
        }
        for (const fs::path& folder :
             {sandbox.root(), sandbox.root() / "local", sandbox.root() / "local/app.quor.velm", data, folders.registry})
            ASSERT_EQ(::chown(folder.c_str(), writers_account, writers_account), 0);

        const std::string report = in_writer_process([&] {
            const Status saved = save_prefs(data, {true, {"x"}});
            return (saved ? std::string("saved") : saved.error()) + "|" + write_one_value(folders);
        });
        EXPECT_EQ(report, "saved|written");
        EXPECT_EQ(load_prefs(data), (Prefs{true, {"x"}}));
    }
}

// ---- a lock that another process keeps ----

TEST_F(RegistryLocks, AStuckHolderMakesTheStartupEntryFailInsteadOfWaitingForever) {
    fs::create_directories(folders_.registry);
    LockHolder holder(folders_.registry / "HKEY_CURRENT_USER.reg.lock");
    ASSERT_TRUE(holder.running());
    const auto answer =
        finishes_while_held(holder, [&] { return set_autostart(*registry_, Autostart::On, "/usr/bin/quor-velm"); });
    ASSERT_TRUE(answer) << "set_autostart waited for the other process";
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().rfind("Couldn't open the Windows startup list: ", 0), 0u) << answer->error();
    EXPECT_NE(answer->error().find("locked by another process"), std::string::npos) << answer->error();
    EXPECT_NE(answer->error().find("HKEY_CURRENT_USER.reg"), std::string::npos) << answer->error();
    // Once the other process is gone, the same call goes through.
    EXPECT_TRUE(set_autostart(*registry_, Autostart::On, "/usr/bin/quor-velm").ok());
}

TEST_F(PrefsLocks, AStuckHolderMakesTheSaveFailWithAText) {
    fs::create_directories(sandbox_.data_dir());
    LockHolder holder(sandbox_.data_dir() / "prefs.json.lock");
    ASSERT_TRUE(holder.running());
    const auto answer = finishes_while_held(holder, [&] {
        return update_prefs(sandbox_.data_dir(), [](Prefs& prefs) { prefs.notify = true; });
    });
    ASSERT_TRUE(answer) << "the save waited for the other process";
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().find("prefs.json is locked by another process"), std::string::npos) << answer->error();
    EXPECT_EQ(load_prefs(sandbox_.data_dir()), Prefs{});
    EXPECT_TRUE(update_prefs(sandbox_.data_dir(), [](Prefs& prefs) { prefs.notify = true; }));
}

// ---- writers that meet an unusable lock file all at once ----

// What every writer of a round adds to, in memory that forked children share.
struct RaceTally {
    std::atomic<int> ready{0};
    std::atomic<int> holding{0};
    std::atomic<int> most_holding{0};
    std::atomic<int> takes{0};
    std::atomic<int> failures{0};
    std::atomic<bool> failure_noted{false};
    char first_failure[256]{};
};

constexpr int racing_processes = 4;
constexpr int threads_each = 3;
constexpr int takes_each = 1;
constexpr int race_rounds = 30;

// Adds one to the number in `counter` by reading it and writing it back, a
// little while apart: two holders at once lose one of their additions.
void add_one(const fs::path& counter) {
    const int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const int value = got > 0 ? std::atoi(text) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string next = std::to_string(value + 1);
    (void)!::pwrite(fd, next.data(), next.size(), 0);
    ::close(fd);
}

// One writer: waits until `go` is closed, then takes the lock a few times,
// counting how many hold it with it and adding one to the counter each time.
void race_for_the_lock(const fs::path& file, const fs::path& counter, RaceTally& tally, int go) {
    ++tally.ready;
    char byte;
    while (::read(go, &byte, 1) != 0 && errno == EINTR) {}
    for (int take = 0; take < takes_each; ++take) {
        auto lock = FileLock::beside(file);
        if (!lock) {
            ++tally.failures;
            if (!tally.failure_noted.exchange(true))
                lock.error().copy(tally.first_failure, sizeof tally.first_failure - 1);
            continue;
        }
        const int now = ++tally.holding;
        for (int most = tally.most_holding.load();
             now > most && !tally.most_holding.compare_exchange_weak(most, now);) {}
        add_one(counter);
        --tally.holding;
        ++tally.takes;
    }
}

// Starts the writers of one round in processes of their own, several threads
// each, releases them at once and waits until all are done.
void race_one_round(const fs::path& file, const fs::path& counter, RaceTally& tally) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    tally.ready = 0;
    std::vector<pid_t> children;
    for (int p = 0; p < racing_processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            if (running_as_root() && (::setgid(writers_account) != 0 || ::setuid(writers_account) != 0)) ::_exit(2);
            std::vector<std::thread> threads;
            for (int t = 0; t < threads_each; ++t)
                threads.emplace_back([&] { race_for_the_lock(file, counter, tally, go[0]); });
            for (auto& thread : threads) thread.join();
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tally.ready < racing_processes * threads_each && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::close(go[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

const ShapeCase unusable_cases[] = {
    {"link to a file elsewhere", LockShape::LinkToAFileElsewhere},
    {"dangling link", LockShape::DanglingLink},
    {"FIFO", LockShape::Fifo},
    {"empty folder", LockShape::EmptyFolder},
    {"unreadable file", LockShape::Unreadable},
};

// Each round puts the unusable thing at the lock file's name afresh, then
// lets every writer find it at once: whoever repairs it must never take the
// lock file from under one who already made or holds the new one.
TEST_F(RegistryLocks, WritersRepairingAnUnusableLockFileNeverHoldItTogether) {
    auto* tally =
        new (::mmap(nullptr, sizeof(RaceTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) RaceTally;
    for (const ShapeCase& c : unusable_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "race");
        const fs::path folder = root_ / "race" / "data";
        const fs::path file = folder / "shared.json";
        const fs::path lock_file = folder / "shared.json.lock";
        const fs::path counter = folder / "counter";
        const fs::path elsewhere = root_ / "race" / "elsewhere";
        fs::create_directories(folder);
        write_whole_file(counter, "0");
        hand_to_writers(root_);
        tally->~RaceTally();
        new (tally) RaceTally;
        int rounds_with_two = 0;
        for (int round = 0; round < race_rounds; ++round) {
            fs::remove_all(lock_file);
            fs::remove(elsewhere);
            make_lock_shape(c.shape, lock_file, elsewhere);
            tally->most_holding = 0;
            race_one_round(file, counter, *tally);
            if (tally->most_holding > 1) ++rounds_with_two;
            expect_nothing_written_elsewhere(c.shape, elsewhere);
        }
        EXPECT_EQ(rounds_with_two, 0) << "rounds in which two writers held the lock at once, of " << race_rounds;
        EXPECT_EQ(tally->failures, 0) << tally->first_failure;
        EXPECT_EQ(tally->takes, race_rounds * racing_processes * threads_each * takes_each);
        EXPECT_EQ(read_whole_file(counter), std::to_string(tally->takes)) << "additions lost";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
    }
    tally->~RaceTally();
    ::munmap(tally, sizeof(RaceTally));
}

// Other processes that hold many locks and keep taking and releasing more,
// as a busy desktop's do: the kernel's list of locks then spans several reads
// and changes between them. Ended with the object.
class LockTraffic {
public:
    explicit LockTraffic(const fs::path& folder) {
        fs::create_directories(folder);
        for (int p = 0; p < processes; ++p) {
            std::vector<int> files;
            for (int i = 0; i < (p == 0 ? kept + moving : moving); ++i)
                files.push_back(::open((folder / (std::to_string(p) + "-" + std::to_string(i))).c_str(),
                                       O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            const pid_t child = ::fork();
            if (child == 0) {
                for (int i = 0; p == 0 && i < kept; ++i) ::flock(files[i], LOCK_EX);
                const std::size_t first_moving = p == 0 ? kept : 0;
                while (true) {
                    for (std::size_t i = first_moving; i < files.size(); ++i) ::flock(files[i], LOCK_EX);
                    for (std::size_t i = first_moving; i < files.size(); ++i) ::flock(files[i], LOCK_UN);
                }
            }
            for (int fd : files) ::close(fd);
            if (child > 0) children_.push_back(child);
        }
    }
    ~LockTraffic() {
        for (pid_t child : children_) ::kill(child, SIGKILL);
        for (pid_t child : children_) ::waitpid(child, nullptr, 0);
    }

private:
    static constexpr int processes = 4;
    static constexpr int kept = 150;
    static constexpr int moving = 40;
    std::vector<pid_t> children_;
};

// A lock that a process of another account holds on a file that the writer
// can't open (root's own 0600 lock file, as a copy started with sudo keeps
// it): the write waits for it like for any held lock, fails once the wait is
// over, and the lock file stays, on a quiet system and among other processes'
// lock traffic alike. Released, the file gives way to a usable one.
TEST_F(RegistryLocks, ALockHeldOnAFileTheWriterCantOpenIsWaitedForAndKept) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to hold a lock as another account";
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "among other processes' lock traffic" : "on a quiet system");
        fs::remove_all(root_ / "registry");
        expect_held_unopenable_lock_waited_for(busy);
    }
}

void RegistryLocks::expect_held_unopenable_lock_waited_for(bool busy) {
    fs::create_directories(folders_.registry);
    hand_to_writers(root_);
    const fs::path lock_file = folders_.registry / "HKEY_CURRENT_USER.reg.lock";
    write_whole_file(lock_file, "");
    ASSERT_EQ(::chmod(lock_file.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &before), 0);
    {
        LockHolder holder(lock_file);
        ASSERT_TRUE(holder.running());
        // Started after the holder, so that the holder's line comes late in
        // the list, where the lines before it come and go.
        std::optional<LockTraffic> traffic;
        if (busy) traffic.emplace(root_ / "traffic");
        const std::string answer = in_writer_process([&] { return write_one_value(folders_); });
        EXPECT_TRUE(holder.running());
        EXPECT_NE(answer.find("HKEY_CURRENT_USER.reg is locked by another process"), std::string::npos) << answer;
        struct stat after {};
        ASSERT_EQ(::lstat(lock_file.c_str(), &after), 0) << "the held lock file was removed";
        EXPECT_EQ(after.st_ino, before.st_ino) << "the held lock file was replaced";
    }
    EXPECT_EQ(in_writer_process([&] { return write_one_value(folders_); }), "written");
}

// A linked registry file whose real folder the writer can't write to, with no
// lock file there yet: there is nothing to remove, so the failure says that
// the lock file can't be created, and the registry file stays as it was.
TEST_F(RegistryLocks, ALockFileThatCantBeCreatedIsNamedAsSuch) {
    const fs::path kept = root_ / "kept";
    const std::string content =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Shared]\n\"Old\"=\"kept\"\n";
    write_whole_file(kept / "f.reg", content);
    fs::create_directories(folders_.registry);
    fs::create_symlink(kept / "f.reg", folders_.registry / "HKEY_CURRENT_USER.reg");
    hand_to_writers(root_);
    ASSERT_EQ(::chmod(kept.c_str(), 0555), 0);
    const std::string answer = in_writer_process([&] { return write_one_value(folders_); });
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    EXPECT_EQ(answer, "Velm can't create the lock file " + (fs::canonical(kept) / "f.reg.lock").string() +
                          " (Permission denied (os error 13)); make its folder writable, then try again.");
    EXPECT_EQ(read_whole_file(kept / "f.reg"), content);
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept / "f.reg.lock")));
}

}  // namespace
}  // namespace velm
