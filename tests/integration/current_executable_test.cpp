// The running program's own path, asked of a real running copy while its file
// on disk is replaced, removed or left alone, as a package upgrade does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace velm {
namespace {

namespace fs = std::filesystem;

// A started copy of the probe, with a pipe to ask it and one to hear it.
class RunningProbe {
public:
    explicit RunningProbe(const fs::path& program) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string name = program.string();
        char* argv[] = {name.data(), nullptr};
        if (::posix_spawn(&pid_, name.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        ask_ = to_child[1];
        hear_ = from_child[0];
    }
    ~RunningProbe() {
        if (ask_ >= 0) ::close(ask_);  // the probe ends at the end of its input
        if (hear_ >= 0) ::close(hear_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    RunningProbe(const RunningProbe&) = delete;
    RunningProbe& operator=(const RunningProbe&) = delete;

    bool started() const { return pid_ > 0; }

    // "ok" or "error", then the path or the text; empty when the probe is gone.
    std::vector<std::string> ask() {
        if (::write(ask_, "\n", 1) != 1) return {};
        std::vector<std::string> fields(1);
        while (fields.size() < 3) {
            char c;
            if (::read(hear_, &c, 1) != 1) return {};
            if (c == '\0') fields.emplace_back();
            else fields.back().push_back(c);
        }
        fields.pop_back();
        return fields;
    }

private:
    pid_t pid_ = -1;
    int ask_ = -1;
    int hear_ = -1;
};

class CurrentExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velm-exe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

// What is done to the program's file while the copy runs, and what the copy
// must then say about its own path.
struct FileChange {
    const char* label;
    std::string file_name;
    std::function<void(const fs::path& program, const fs::path& folder)> change;
    bool path_found;  // the same path (else an error text that names it)
};

void replace_with(const fs::path& program, const fs::path& replacement) { fs::rename(replacement, program); }

TEST_F(CurrentExecutable, NamesTheProgramFileAsTheFileSystemHasItNow) {
    const std::vector<FileChange> cases = {
        {"left alone", "quor-velm", [](const fs::path&, const fs::path&) {}, true},
        {"upgraded in place: a new file renamed over it", "quor-velm",
         [](const fs::path& program, const fs::path& folder) {
             fs::copy_file(VELM_EXECUTABLE_PATH_PROBE, folder / "new");
             replace_with(program, folder / "new");
         },
         true},
        {"removed, nothing in its place", "quor-velm",
         [](const fs::path& program, const fs::path&) { fs::remove(program); }, false},
        {"replaced by a file that can't be started", "quor-velm",
         [](const fs::path& program, const fs::path& folder) {
             fs::copy_file(VELM_EXECUTABLE_PATH_PROBE, folder / "new");
             fs::permissions(folder / "new", fs::perms::owner_read | fs::perms::owner_write);
             replace_with(program, folder / "new");
         },
         false},
        {"replaced by a folder", "quor-velm",
         [](const fs::path& program, const fs::path&) {
             fs::remove(program);
             fs::create_directory(program);
         },
         false},
        {"a name that itself ends in the kernel's suffix, left alone", "quor-velm (deleted)",
         [](const fs::path&, const fs::path&) {}, true},
        {"a name that ends in the suffix, upgraded in place", "quor-velm (deleted)",
         [](const fs::path& program, const fs::path& folder) {
             fs::copy_file(VELM_EXECUTABLE_PATH_PROBE, folder / "new");
             replace_with(program, folder / "new");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = root_ / std::to_string(&c - cases.data());
        fs::create_directory(folder);
        const fs::path program = folder / c.file_name;
        fs::copy_file(VELM_EXECUTABLE_PATH_PROBE, program);
        RunningProbe probe(program);
        EXPECT_TRUE(probe.started());
        if (!probe.started()) continue;
        // Asked once before the change, so the copy surely runs from the old file.
        EXPECT_EQ(probe.ask(), (std::vector<std::string>{"ok", program.string()}));
        c.change(program, folder);
        const std::vector<std::string> answer = probe.ask();
        EXPECT_EQ(answer.size(), 2u);
        if (answer.size() != 2) continue;
        if (c.path_found) {
            EXPECT_EQ(answer, (std::vector<std::string>{"ok", program.string()}));
        } else {
            EXPECT_EQ(answer[0], "error");
            EXPECT_EQ(answer[1], "Couldn't find Velm's program file: " + program.string() +
                                     " was removed while Velm runs, and nothing that can be started stands in "
                                     "its place.");
        }
    }
}

}  // namespace
}  // namespace velm
