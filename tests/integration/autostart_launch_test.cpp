// The startup entry as a desktop starts it at login: the program is put at a
// path with awkward characters, the notify switch's call writes the Run value
// and its autostart entry through the real registry files, and GLib's own
// desktop-entry launcher (`gio launch`) starts the entry. A program there
// records which file was started with which arguments.

#include "background/autostart.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_registry_fixture.h"
#include "platform/regfile/autostart_entry.h"
#include "support/scoped_data_folder.h"

extern char** environ;

namespace velm {
namespace {

namespace fs = std::filesystem;

// Runs `gio launch` on the entry with the record file named in its
// environment; answers its exit status.
int gio_launch(const fs::path& entry, const fs::path& record) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    environment.push_back("VELM_ARGV_RECORD=" + record.string());
    std::vector<char*> env;
    for (auto& variable : environment) env.push_back(variable.data());
    env.push_back(nullptr);
    std::string gio = "gio", launch = "launch", file = entry.string();
    char* argv[] = {gio.data(), launch.data(), file.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "gio", nullptr, nullptr, argv, env.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The recorded file and arguments, once the started program has written them
// (it writes them whole); nothing when no record comes within a generous time.
std::optional<std::vector<std::string>> wait_for_record(const fs::path& record) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> fields(1);
    for (char c : velm::testing::read_whole_file(record)) {
        if (c == '\0') fields.emplace_back();
        else fields.back().push_back(c);
    }
    fields.pop_back();
    return fields;
}

struct PathCase {
    const char* label;
    std::string folder;                  // the program's folder, inside a fresh one
    std::optional<std::string> refusal;  // the error text when no entry can start it
};

class AutostartLaunch : public regfile::testing::FileRegistryTest {
protected:
    fs::path entry() const { return folders_.autostart / regfile::autostart_file_name("quor Velm"); }
};

TEST_F(AutostartLaunch, TheEntryStartsExactlyThisProgramWithTheFlagOrIsNotWritten) {
    const std::string cannot = "Couldn't add Velm to Windows startup: ";
    const std::vector<PathCase> cases = {
        {"plain", "quor", std::nullopt},
        {"blanks", "quor velm  two", std::nullopt},
        {"leading blank", " lead", std::nullopt},
        {"double quotation mark", "a\"b",
         cannot + "its path holds a double quotation mark, which the startup "
                  "entry can't carry."},
        {"percent sign", "100%", cannot + "the program's path holds a \"%\", which a login entry can't carry."},
        {"field code", "a%f", cannot + "the program's path holds a \"%\", which a login entry can't carry."},
        {"dollar", "$HOME$(id)", std::nullopt},
        {"backtick", "a`id`b", std::nullopt},
        {"backslash", "a\\b", std::nullopt},
        {"backslash and s", "a\\sb\\nc", std::nullopt},
        {"trailing backslash", "end\\", std::nullopt},
        {"apostrophe", "it's", std::nullopt},
        {"equals sign", "a=b", std::nullopt},
        {"shell characters", "a;b|c&d<e>f*g?h(i)j~k#l[m]n{o}!", std::nullopt},
        {"the flag itself", "--background", std::nullopt},
        {"non-ASCII", "Ünïcødé ✓ 日本", std::nullopt},
        {"line break", "line\nbreak", std::nullopt},
        {"tab", "tab\there", std::nullopt},
        {"carriage return", "cr\rhere", std::nullopt},
        {"other control character", std::string("bell\x07"),
         cannot + "the command holds a control character, which a login entry can't carry."},
        {"delete character", std::string("del\x7f"),
         cannot + "the command holds a control character, which a login entry can't carry."},
        {"not UTF-8", "bad\xff\xfe", cannot + "its path is not valid UTF-8, which the startup entry can't carry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path place = root_ / "programs" / std::to_string(&c - cases.data()) / c.folder;
        fs::create_directories(place);
        const fs::path program = place / "quor-velm";
        fs::copy_file(VELM_ARGV_RECORDER, program);

        const Status status = set_autostart(*registry_, Autostart::On, program.string());
        if (c.refusal) {
            EXPECT_FALSE(status.ok());
            if (!status.ok()) {
                EXPECT_EQ(status.error(), *c.refusal);
            }
            EXPECT_FALSE(fs::exists(entry()));
            // Nor is the Run value written: the registry and the entry agree.
            EXPECT_EQ(velm::testing::read_whole_file(folders_.registry / "HKEY_CURRENT_USER.reg").find("quor Velm"),
                      std::string::npos);
            continue;
        }
        if (!status.ok()) {
            ADD_FAILURE() << status.error();
            continue;
        }
        const fs::path record = root_ / ("record-" + std::to_string(&c - cases.data()));
        const int launched = gio_launch(entry(), record);
        EXPECT_EQ(launched, 0);
        if (launched == 0) {
            EXPECT_EQ(wait_for_record(record), (std::vector<std::string>{program.string(), "--background"}));
        }
        EXPECT_TRUE(set_autostart(*registry_, Autostart::Off, program.string()).ok());
        EXPECT_FALSE(fs::exists(entry()));
    }
}

}  // namespace
}  // namespace velm
