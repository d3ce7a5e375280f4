// The page's quick commands, through dispatch_command as the shell calls it:
// each must have answered before dispatch_command returns.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/prefs.h"
#include "shell/commands.h"
#include "support/answer_recorder.h"
#include "support/fake_app.h"
#include "support/installed_app_files.h"
#include "support/memory_registry.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FilesOnDisk;
using testing::MemoryRegistry;

// The exact text answered whenever the uninstaller can't be found or isn't a file.
constexpr const char* no_uninstaller_text =
    "Velm can't find this app's uninstaller. Use Windows Settings > Apps to remove it.";

// Each entry gets a download URL built from its id, and the uninstall name doubles as the display
// name.
AppEntry app_entry(const std::string& id, const std::string& uninstall_name) {
    AppEntry entry;
    entry.id = id;
    entry.name = uninstall_name;
    entry.release.versionName = "2.0.1";
    entry.release.url = "https://quor.example/releases/" + id + "-setup.exe";
    entry.release.sha256 = std::string(64, 'a');
    entry.release.size = 1024;
    entry.release.uninstallName = uninstall_name;
    return entry;
}

// A catalogue with notes and tasks. Passing a notice also sets a detail, the shape used for the
// "cached copy" rows below.
FetchResult stored(std::optional<std::string> notice = std::nullopt) {
    FetchResult result;
    result.catalog = Catalog{"2024-05-01", {app_entry("notes", "quor Notes"), app_entry("tasks", "quor Tasks")}, {}};
    result.notice = notice;
    if (notice) result.detail = "no route to host";
    return result;
}

// Each test gets a fresh sandbox, fake app and in-memory registry. The client factory is empty, so
// these commands run without any way to make an HTTP client.
struct Rig {
    testing::ScopedDataFolder sandbox;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    Services services{registry, nullptr, nullptr, sandbox.data_dir()};
    VelmState state;

    // The folder where install_app_entry places installed programs, inside the sandbox root.
    fs::path apps_folder() const { return sandbox.root() / "apps"; }

    // Dispatches and answers what the call had received by the time
    // dispatch_command returned.
    std::string run(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        testing::RecordedCall recorded = testing::make_call(command, std::move(args));
        // Answers are read right after dispatch_command returns, so a reply sent later from a job
        // would be missed and show as "none".
        EXPECT_TRUE(dispatch_command(app, services, state, recorded.call)) << command;
        const std::vector<PageAnswer> answers = recorded.recorder->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        return answers.empty() ? "none" : testing::describe(answers.front());
    }
};

// Names that differ by case, surrounding whitespace, a suffix or a trailing newline are rejected.
// dispatch_command returns false and nothing is answered or opened.
TEST(DispatchCommand, TakesOnlyTheTenNamesExactly) {
    Rig rig;
    for (const char* name : {"Open_app", "OPEN_PAGE", "get_settings ", " cancel_install", "load_catalogs", "install",
                             "", "setNotify", "get_settings\n"}) {
        SCOPED_TRACE(name);
        testing::RecordedCall recorded = testing::make_call(name);
        EXPECT_FALSE(dispatch_command(rig.app, rig.services, rig.state, recorded.call));
        EXPECT_TRUE(recorded.recorder->answers().empty());
    }
    EXPECT_TRUE(rig.app->opened().empty());
}

// An installed notes app and a stored catalogue mean a well-formed call would succeed, so each
// error here comes from argument checking alone.
TEST(DispatchCommand, MissingOrIllTypedArgumentsGetTheShellsTextBeforeAnyWork) {
    Rig rig;
    rig.state.catalog->replace(stored());
    testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1");
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string expected;
    };
    // A number, a null and an array all fail the string check with one wording, while a missing
    // argument gets another. open_page does not take href in place of url.
    const std::vector<Case> cases = {
        {"open_app", {{"id", 7}}, R"(error The argument "id" of the command "open_app" must be a string.)"},
        {"open_app", nlohmann::json::object(), R"(error The command "open_app" needs the argument "id".)"},
        {"open_page",
         {{"href", "https://quor.example/"}},
         R"(error The command "open_page" needs the argument "url".)"},
        {"uninstall_app",
         {{"id", nullptr}},
         R"(error The argument "id" of the command "uninstall_app" must be a string.)"},
        {"cancel_install",
         {{"id", {"notes"}}},
         R"(error The argument "id" of the command "cancel_install" must be a string.)"},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.args.dump());
        EXPECT_EQ(rig.run(test_case.command, test_case.args), test_case.expected);
    }
    EXPECT_TRUE(rig.app->opened().empty());
    EXPECT_TRUE(rig.app->events().empty());
}

TEST(OpenPage, OpensOnlyWhatBeginsWithLowerCaseHttps) {
    struct Case {
        const char* url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://", true},
        {"https://quor.example/notes?tab=1#top", true},
        {"https://quor.example/a b", true},  // handed on unchanged
        {"HTTPS://quor.example/", false},
        {"Https://quor.example/", false},
        {"http://quor.example/", false},
        {"https:/", false},
        {"file:///etc/passwd", false},
        {" https://quor.example/", false},
        {"", false},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.url);
        Rig rig;
        // The extra argument shows that unknown arguments are ignored.
        const std::string answer = rig.run("open_page", {{"url", test_case.url}, {"extra", 1}});
        if (test_case.opens) {
            EXPECT_EQ(answer, "value null");
            EXPECT_EQ(rig.app->opened(), std::vector<std::string>{test_case.url});
            EXPECT_TRUE(rig.app->opened_files().empty());  // an address, never taken for a file
        } else {
            EXPECT_EQ(answer, "error Only https links can be opened.");
            EXPECT_TRUE(rig.app->opened().empty());
        }
    }
}

// The opener's own failure text is answered unchanged, with no prefix.
TEST(OpenPage, AnswersTheOpenersOwnFailure) {
    Rig rig;
    rig.app->fail_open = "No application is registered as handling this file";
    EXPECT_EQ(rig.run("open_page", {{"url", "https://quor.example/"}}),
              "error No application is registered as handling this file");
}

// With no prefs file, or with unparsable JSON, the answer is notify false, and the broken file is
// left as found. Saved prefs with notify true give true.
TEST(GetSettings, AnswersTheNotifyPreferenceAndNeverFails) {
    Rig rig;
    const fs::path prefs = prefs_path(rig.sandbox.data_dir());
    EXPECT_EQ(rig.run("get_settings"), R"(value {"notify":false})");

    // Only notify is answered; the other saved field never shows in the answer.
    ASSERT_TRUE(save_prefs(rig.sandbox.data_dir(), Prefs{true, {"notes@2.0.1"}}));
    EXPECT_EQ(rig.run("get_settings", {{"ignored", true}}), R"(value {"notify":true})");

    testing::write_whole_file(prefs, "{not json");
    EXPECT_EQ(rig.run("get_settings"), R"(value {"notify":false})");
    EXPECT_EQ(testing::read_whole_file(prefs), "{not json");  // nothing written
}

// dump() without indent yields the compact form, so this pins the answer to the single key notify
// with no spacing.
TEST(GetSettings, IsWrittenCompactly) {
    Rig rig;
    ASSERT_TRUE(save_prefs(rig.sandbox.data_dir(), Prefs{true, {}}));
    testing::RecordedCall recorded = testing::make_call("get_settings");
    ASSERT_TRUE(dispatch_command(rig.app, rig.services, rig.state, recorded.call));
    ASSERT_EQ(recorded.recorder->answers().size(), 1u);
    EXPECT_EQ(recorded.recorder->answers().front().json().dump(), R"({"notify":true})");
}

// open_app looks the id up, matching case exactly, in whatever the last replace stored, cached or
// live. A load that stored no catalogue counts as none.
TEST(OpenApp, WorksOnWhateverCatalogueTheLastLoadStored) {
    struct Case {
        const char* label;
        std::optional<FetchResult> stored;
        const char* id;
        std::string expected;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"before any load", std::nullopt, "notes", "error Unknown app.", false},
        {"after a load that found none", FetchResult{std::nullopt, "unavailable", "down"}, "notes",
         "error Unknown app.", false},
        {"live", stored(), "notes", "value null", true},
        {"cached copy", stored("offline"), "notes", "value null", true},
        {"id in another case", stored(), "Notes", "error Unknown app.", false},
        {"not installed", stored(), "tasks", "error Velm can't find the program to open. Try reinstalling it.", false},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        Rig rig;
        // Only notes is installed, so tasks is in the catalogue but has no program to open.
        const auto files = testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1");
        if (test_case.stored) rig.state.catalog->replace(*test_case.stored);
        EXPECT_EQ(rig.run("open_app", {{"id", test_case.id}}), test_case.expected);
        EXPECT_EQ(rig.app->opened(),
                  test_case.opens ? std::vector<std::string>{files.program.string()} : std::vector<std::string>{});
    }
}

// Each row prepares a fresh Rig in its own way before the uninstall_app call.
struct UninstallCase {
    const char* label;
    std::function<void(Rig&)> prepare;
    const char* id;
    std::string expected;
};

// No refusal may emit a progress event.
TEST(UninstallApp, RefusesWhatItCannotStart) {
    const std::vector<UninstallCase> cases = {
        {"before any load",
         [](Rig& rig) { testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1"); },
         "notes", "error Unknown app."},
        {"id not in the catalogue", [](Rig& rig) { rig.state.catalog->replace(stored()); }, "calendar",
         "error Unknown app."},
        {"not installed", [](Rig& rig) { rig.state.catalog->replace(stored()); }, "tasks",
         std::string("error ") + no_uninstaller_text},
        {"uninstaller deleted after the entry was written",
         [](Rig& rig) {
             rig.state.catalog->replace(stored());
             testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1",
                                        FilesOnDisk::Missing);
         },
         "notes", std::string("error ") + no_uninstaller_text},
        {"uninstaller is a folder",
         [](Rig& rig) {
             rig.state.catalog->replace(stored());
             auto files = testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1",
                                                     FilesOnDisk::Missing);
             // A folder at the uninstaller's path must be refused like a missing uninstaller.
             fs::create_directories(files.uninstaller);
         },
         "notes", std::string("error ") + no_uninstaller_text},
        {"opener fails",
         [](Rig& rig) {
             // A cached catalogue is enough to reach the opener, whose text follows a fixed
             // prefix.
             rig.state.catalog->replace(stored("offline"));
             testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1");
             rig.app->fail_open = "Permission denied";
         },
         "notes", "error Couldn't start the uninstaller: Permission denied"},
    };
    for (const UninstallCase& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        Rig rig;
        test_case.prepare(rig);
        EXPECT_EQ(rig.run("uninstall_app", {{"id", test_case.id}}), test_case.expected);
        EXPECT_TRUE(rig.app->events().empty());
    }
}

// The uninstalling progress event must be emitted before the answer. on_emit records how many
// answers existed at that moment, starting from 99 so that a missing event shows.
TEST(UninstallApp, StartsTheUninstallerAndSaysSoBeforeAnswering) {
    Rig rig;
    rig.state.catalog->replace(stored("offline"));
    const auto files = testing::install_app_entry(*rig.registry, rig.apps_folder(), "notes", "quor Notes", "2.0.1");
    testing::RecordedCall recorded = testing::make_call("uninstall_app", {{"id", "notes"}});
    std::size_t answers_at_event = 99;
    rig.app->on_emit = [&](const testing::RecordedEvent&) { answers_at_event = recorded.recorder->answers().size(); };

    ASSERT_TRUE(dispatch_command(rig.app, rig.services, rig.state, recorded.call));
    ASSERT_EQ(recorded.recorder->answers().size(), 1u);
    EXPECT_EQ(testing::describe(recorded.recorder->answers().front()), "value null");
    // The uninstaller is opened as a file, unlike the address opened by open_page.
    EXPECT_EQ(rig.app->opened_files(), std::vector<std::string>{files.uninstaller.string()});
    ASSERT_EQ(rig.app->events().size(), 1u);
    EXPECT_EQ(rig.app->events()[0].name, "velm://progress");
    EXPECT_EQ(rig.app->events()[0].payload,
              R"({"id":"notes","stage":"uninstalling","done":0,"total":0,"message":null})");
    // Zero answers at the moment of the event proves the event came first.
    EXPECT_EQ(answers_at_event, 0u);
}

// cancel_install reaches only installs registered in state.installs, by exact id, and answers null
// even when nothing matched.
TEST(CancelInstall, SetsOnlyTheFlagOfARunningInstallAndAlwaysAnswersNull) {
    Rig rig;
    // Each handle's load() shows whether a cancel has reached that install.
    auto notes = rig.state.installs->try_register("notes");
    auto velm = rig.state.installs->try_register("__velm__");
    ASSERT_TRUE(notes && velm);

    EXPECT_EQ(rig.run("cancel_install", {{"id", "tasks"}}), "value null");
    // Neither an unknown id nor a case variant of a registered id sets any flag.
    EXPECT_EQ(rig.run("cancel_install", {{"id", "NOTES"}}), "value null");
    EXPECT_FALSE(notes->load());
    EXPECT_FALSE(velm->load());

    EXPECT_EQ(rig.run("cancel_install", {{"id", "__velm__"}}), "value null");
    EXPECT_TRUE(velm->load());
    EXPECT_FALSE(notes->load());

    // After unregister, the old handle stays false even though the same id is cancelled.
    rig.state.installs->unregister("notes");
    EXPECT_EQ(rig.run("cancel_install", {{"id", "notes"}}), "value null");
    EXPECT_FALSE(notes->load());  // ended installs are out of reach
    EXPECT_TRUE(rig.app->events().empty());
}

}  // namespace
}  // namespace velm
