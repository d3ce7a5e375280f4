// The long commands through dispatch_command, each answered from its own
// thread: the catalogue from the local HTTPS server standing in for the
// catalogue site, installers from it too, a private data folder, an
// in-memory registry and the recording App as the desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog_fetch.h"
#include "catalog/catalog_view.h"
#include "catalog/catalog_view_json.h"
#include "platform/curl/curl_http_client.h"
#include "shell/commands.h"
#include "support/answer_recorder.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/installed_app_files.h"
#include "support/loopback_client.h"
#include "support/memory_registry.h"
#include "support/pattern_body.h"
#include "support/recorded_sleep.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::HttpsServer;

// Every release in the catalogue declares this size, and publish serves a pattern body of the same
// size, so each downloaded installer matches its declared size and hash.
constexpr std::uint64_t installer_size = 200'000;
// The answer expected when no catalogue has been stored yet: no rows, no notices, and the running
// version the view reports.
constexpr const char* empty_view =
    R"({"rows":[],"velmUpdate":null,"velmVersion":"1.3.0","notice":null,"noticeDetail":null})";

// Builds one release entry for the catalogue. The url points under /releases/ on the catalogue
// host, where publish serves the installers, and sha256 and size describe the pattern body of
// installer_size bytes, so the download verifies.
std::string release_json(const std::string& file, const std::string& version, const std::string& uninstall_name) {
    nlohmann::json release = {{"kind", "setup"},
                              {"versionName", version},
                              {"url", "https://quor.example/releases/" + file},
                              {"sha256", testing::pattern_sha256(installer_size)},
                              {"size", installer_size},
                              {"date", "2024-05-01"}};
    // The program's own release is built with an empty name here, so it carries no uninstallName
    // at all.
    if (!uninstall_name.empty()) release["uninstallName"] = uninstall_name;
    return release.dump();
}

// Two apps and, when `velm_version` is given, a release of the program itself.
std::string catalogue_text(const std::string& velm_version = "") {
    // Builds the apps array as text: two apps, notes and tasks, each with one windows release at
    // version 2.0.1 whose uninstall name equals the app's display name.
    std::string apps;
    for (const auto& [id, name] : {std::pair{"notes", "Notes"}, std::pair{"tasks", "Tasks"}}) {
        // A comma goes before every entry except the first, giving "[{notes},{tasks}]".
        if (!apps.empty()) apps += ",";
        apps += R"({"id":")" + std::string(id) + R"(","name":"quor )" + name + R"(","releases":{"windows":)" +
                release_json(std::string(id) + "-setup.exe", "2.0.1", "quor " + std::string(name)) + "}}";
    }
    std::string text = R"({"schema":1,"generated":"2024-05-01","apps":[)" + apps + "]";
    // Only when a version is given does the program's release appear, so the default catalogue
    // offers no self-update at all.
    if (!velm_version.empty())
        text += R"(,"velm":{"windows":)" + release_json("velm-setup.exe", velm_version, "") + "}";
    return text + "}";
}

// Holds one test's whole world: a private data folder, the HTTPS server, the recording desktop, an
// in-memory registry, a recorded sleep, the Services built from them and the state that commands
// share. Members initialize in declaration order, so services must stay below sandbox, server,
// registry and sleep, which its initializer reads.
struct Rig {
    // Runs before any member is destroyed, so every job thread has ended before the server, the
    // folder or the registry it uses goes away; a job still running past the wait limit fails the
    // test.
    ~Rig() { EXPECT_TRUE(services.run->threads.wait_until_none_run(testing::wait_limit)); }

    testing::ScopedDataFolder sandbox;
    HttpsServer server;
    // Shared with dispatch_command; it records emitted events, opened paths and exit requests for
    // the checks.
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    std::shared_ptr<testing::MemoryRegistry> registry = std::make_shared<testing::MemoryRegistry>();
    testing::RecordedSleep sleep;
    // Reads client_options(), and through it server.port(), during construction, which works only
    // because server is declared earlier.
    Services services{registry, curl_http_client_factory(client_options()), nullptr, sandbox.data_dir(),
                      sleep.function()};
    // Carries the stored catalogue and the table of running installs from one command to the next;
    // tests also read and seed it directly.
    VelmState state;

    // Points every host at the local server through the loopback options, with 5 second connect
    // and read limits.
    CurlClientOptions client_options() const {
        CurlClientOptions options = testing::loopback_client_options(server.port());
        options.connect_timeout = 5s;
        options.read_timeout = 5s;
        return options;
    }

    // Serves the catalogue and a pattern installer for each of the three release files. Tests
    // change a path afterwards by handling it again, as with the 503 and 404 answers below.
    void publish(const std::string& catalogue) {
        server.handle("/apps.json", testing::reply(200, catalogue));
        for (const char* file : {"/releases/notes-setup.exe", "/releases/tasks-setup.exe", "/releases/velm-setup.exe"})
            server.handle(file, testing::serve_pattern(installer_size));
    }

    // Dispatches and waits for the answer given from the job's thread.
    std::string run(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        // The recorded call captures whatever answer the job gives, from whichever thread gives
        // it.
        testing::RecordedCall recorded = testing::make_call(command, std::move(args));
        // A true result only means the command was taken; the answer comes later from the job's
        // own thread, so run blocks on wait_for_answer.
        EXPECT_TRUE(dispatch_command(app, services, state, recorded.call)) << command;
        return recorded.wait_for_answer();
    }

    // Parses the JSON after the six characters of "value "; any other answer is recorded as a
    // failure and yields a null JSON so the test can go on.
    nlohmann::json view(const std::string& command) {
        const std::string answer = run(command);
        EXPECT_TRUE(answer.starts_with("value {")) << answer;
        return answer.starts_with("value ") ? nlohmann::json::parse(answer.substr(6)) : nlohmann::json();
    }

    // Each event payload is JSON carrying an id and a stage; stages of one id come back in the
    // order they were emitted, so back() is the latest.
    std::vector<std::string> stages(const std::string& id) const {
        std::vector<std::string> found;
        for (const auto& event : app->events()) {
            const auto payload = nlohmann::json::parse(event.payload);
            if (payload["id"] == id) found.push_back(payload["stage"]);
        }
        return found;
    }
};

std::vector<std::string> row_ids(const nlohmann::json& view) {
    std::vector<std::string> ids;
    for (const auto& row : view["rows"]) ids.push_back(row["app"]["id"]);
    return ids;
}

// The notes entry is installed at 2.0.1, the catalogue's own version, so its row is upToDate while
// tasks, never installed, is notInstalled.
TEST(LoadCatalog, AnswersTheLiveViewAndStoresItForTheOtherCommands) {
    Rig rig;
    rig.publish(catalogue_text());
    const auto files =
        testing::install_app_entry(*rig.registry, rig.sandbox.root() / "apps", "notes", "quor Notes", "2.0.1");

    const std::string answer = rig.run("load_catalog");
    ASSERT_TRUE(answer.starts_with("value {")) << answer;
    // The page gets the view exactly as written, members in their order.
    const FetchResult stored = rig.state.catalog->with_lock([](const FetchResult& result) { return result; });
    EXPECT_EQ(answer.substr(6), catalog_view_json(build_catalog_view(*rig.app, *rig.registry, stored)).dump());
    const nlohmann::json view = nlohmann::json::parse(answer.substr(6));
    EXPECT_EQ(row_ids(view), (std::vector<std::string>{"notes", "tasks"}));
    EXPECT_EQ(view["rows"][0]["state"], "upToDate");
    EXPECT_EQ(view["rows"][1]["state"], "notInstalled");
    EXPECT_TRUE(view["notice"].is_null());
    EXPECT_EQ(view["velmVersion"], "1.3.0");

    // open_app works from the stored catalogue, which proves the load kept it for the other
    // commands.
    EXPECT_EQ(rig.run("open_app", {{"id", "notes"}}), "value null");
    EXPECT_EQ(rig.app->opened(), std::vector<std::string>{files.program.string()});
}

// The live catalogue answers 503 while the cache file holds a copy, so the view is built from the
// cache and carries the offline notice.
TEST(LoadCatalog, OfflineServesTheCachedCopyToOpenAndInstall) {
    Rig rig;
    rig.publish(catalogue_text());
    rig.server.handle("/apps.json", testing::reply(503, "down"));
    testing::write_whole_file(catalog_cache_path(rig.sandbox.data_dir()), catalogue_text());
    const auto files =
        testing::install_app_entry(*rig.registry, rig.sandbox.root() / "apps", "notes", "quor Notes", "2.0.1");

    const nlohmann::json view = rig.view("load_catalog");
    EXPECT_EQ(view["notice"], "offline");
    EXPECT_EQ(row_ids(view), (std::vector<std::string>{"notes", "tasks"}));

    EXPECT_EQ(rig.run("open_app", {{"id", "notes"}}), "value null");
    // The installer paths are still served, so the install downloads and opens its installer;
    // opened then holds the program first and the installer second.
    EXPECT_EQ(rig.run("install_app", {{"id", "tasks"}}), "value null");
    EXPECT_EQ(rig.stages("tasks").back(), "waiting");
    EXPECT_EQ(rig.app->opened().size(), 2u);
    EXPECT_EQ(rig.app->opened().front(), files.program.string());
}

// A first load succeeds, then the cache file is removed and the catalogue answers 404, so the
// second load has nothing to fall back on.
TEST(LoadCatalog, AnUnavailableCatalogueReplacesAnEarlierOne) {
    Rig rig;
    rig.publish(catalogue_text());
    testing::install_app_entry(*rig.registry, rig.sandbox.root() / "apps", "notes", "quor Notes", "2.0.1");
    ASSERT_EQ(row_ids(rig.view("load_catalog")).size(), 2u);

    std::filesystem::remove(catalog_cache_path(rig.sandbox.data_dir()));
    rig.server.handle("/apps.json", testing::reply(404, "gone"));
    const nlohmann::json view = rig.view("load_catalog");
    EXPECT_EQ(view["notice"], "unavailable");
    EXPECT_TRUE(view["rows"].empty());

    // With the empty catalogue stored, every app command refuses even an app that is installed in
    // the registry, and none of them emits an event.
    for (const char* command : {"install_app", "open_app", "uninstall_app"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(rig.run(command, {{"id", "notes"}}), "error Unknown app.");
    }
    EXPECT_TRUE(rig.app->opened().empty());
    EXPECT_TRUE(rig.app->events().empty());
}

// Before any load refresh_installed answers the empty view without a single request; after a load
// it rescans the registry against the stored catalogue.
TEST(RefreshInstalled, ViewsTheStoredCatalogueWithAFreshScanAndNoRequest) {
    Rig rig;
    rig.publish(catalogue_text());
    EXPECT_EQ(rig.run("refresh_installed"), std::string("value ") + empty_view);
    EXPECT_TRUE(rig.server.requests().empty());

    ASSERT_EQ(rig.view("load_catalog")["rows"][0]["state"], "notInstalled");
    // Baseline after the load, so the check below counts only the requests made by
    // refresh_installed.
    const std::size_t requests = rig.server.requests().size();
    // Installed at 1.0 against the catalogue's 2.0.1, which makes the row updateAvailable.
    testing::install_app_entry(*rig.registry, rig.sandbox.root() / "apps", "notes", "quor Notes", "1.0");

    const nlohmann::json view = rig.view("refresh_installed");
    EXPECT_EQ(view["rows"][0]["state"], "updateAvailable");
    EXPECT_EQ(view["rows"][0]["installed"]["version"], "1.0");
    EXPECT_EQ(rig.server.requests().size(), requests);
}

// Before any load there is no stored release, so install_app refuses without touching the server.
TEST(InstallApp, StartsTheInstallerOfTheStoredRelease) {
    Rig rig;
    rig.publish(catalogue_text());
    EXPECT_EQ(rig.run("install_app", {{"id", "notes"}}), "error Unknown app.");  // before any load
    EXPECT_TRUE(rig.server.requests().empty());

    rig.view("load_catalog");
    // Unknown arguments such as "extra" are ignored.
    EXPECT_EQ(rig.run("install_app", {{"id", "notes"}, {"extra", true}}), "value null");
    EXPECT_EQ(rig.stages("notes").back(), "waiting");  // sent before the answer
    ASSERT_EQ(rig.app->opened().size(), 1u);
    // The opened file's hash equals the pattern hash, so the installer was downloaded whole before
    // being started.
    EXPECT_EQ(testing::sha256_hex_of(testing::read_whole_file(rig.app->opened()[0])),
              testing::pattern_sha256(installer_size));
    // try_register succeeds only when no entry for the id exists, so this proves the finished job
    // removed its own.
    EXPECT_TRUE(rig.state.installs->try_register("notes"));  // its entry is gone
}

TEST(InstallApp, AnswersTheInstallJobsFailuresAndTheShellsArgumentText) {
    Rig rig;
    rig.publish(catalogue_text());
    rig.view("load_catalog");

    // Argument checks come before any lookup: a non-string id and a missing id each answer the
    // shell's fixed text.
    EXPECT_EQ(rig.run("install_app", {{"id", 1}}),
              R"(error The argument "id" of the command "install_app" must be a string.)");
    EXPECT_EQ(rig.run("install_app"), R"(error The command "install_app" needs the argument "id".)");
    EXPECT_EQ(rig.run("install_app", {{"id", "calendar"}}), "error Unknown app.");
    EXPECT_TRUE(rig.app->events().empty());

    // Overriding the installer path with 404 makes the download fail; the answer quotes the status
    // and the last stage is failed.
    rig.server.handle("/releases/tasks-setup.exe", testing::reply(404, "gone"));
    EXPECT_EQ(rig.run("install_app", {{"id", "tasks"}}), "error Download failed: the server answered 404");
    EXPECT_EQ(rig.stages("tasks").back(), "failed");
}

// An entry registered by hand stands for an install already running, so the command must refuse
// it.
TEST(InstallApp, ASecondInstallOfTheSameAppIsRefusedWithoutAnEvent) {
    Rig rig;
    rig.publish(catalogue_text());
    rig.view("load_catalog");
    auto running = rig.state.installs->try_register("notes");
    ASSERT_TRUE(running);
    EXPECT_EQ(rig.run("install_app", {{"id", "notes"}}), "error That install is already in progress.");
    EXPECT_TRUE(rig.app->events().empty());
    // The refused call leaves the held entry's flag unset.
    EXPECT_FALSE(running->load());
}

// A cancelled install answers null rather than an error, after its cancelled event and without
// starting any installer.
TEST(InstallApp, ACancelledDownloadAnswersNullAfterTheCancelledEvent) {
    Rig rig;
    rig.publish(catalogue_text());
    rig.view("load_catalog");
    // Cancel through the page's own command as soon as the download starts.
    rig.app->on_emit = [&](const testing::RecordedEvent& event) {
        // on_emit runs for every emitted event, on the job's thread, so the cancel is dispatched
        // while the download is in progress.
        if (nlohmann::json::parse(event.payload)["stage"] == "downloading") {
            testing::RecordedCall cancel = testing::make_call("cancel_install", {{"id", "notes"}});
            EXPECT_TRUE(dispatch_command(rig.app, rig.services, rig.state, cancel.call));
        }
    };
    EXPECT_EQ(rig.run("install_app", {{"id", "notes"}}), "value null");
    EXPECT_EQ(rig.stages("notes").back(), "cancelled");
    EXPECT_TRUE(rig.app->opened().empty());
}

// Each case must refuse before any request and without an event. With 1.3.0 running, 1.3.0 and
// 1.2.9 are not newer, and 1.3.0-beta.2, a pre-release, ranks below 1.3.0.
TEST(InstallVelm, RefusesWhenNoNewerReleaseIsPublished) {
    struct Case {
        const char* label;
        std::string catalogue;  // empty: no load
    };
    const std::vector<Case> cases = {
        {"before any load", ""},
        {"no release of the program", catalogue_text()},
        {"the running version", catalogue_text("1.3.0")},
        {"an older version", catalogue_text("1.2.9")},
        {"a pre-release of the running version", catalogue_text("1.3.0-beta.2")},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        // A fresh Rig for each case, so no catalogue or state carries over from an earlier case.
        Rig rig;
        if (!test_case.catalogue.empty()) {
            rig.publish(test_case.catalogue);
            rig.view("load_catalog");
        }
        // Baseline after any load, so only requests made by the self-update command itself are
        // counted.
        const std::size_t requests = rig.server.requests().size();
        EXPECT_EQ(rig.run("install_velm"), "error No newer version of Velm is published.");
        EXPECT_EQ(rig.server.requests().size(), requests);
        EXPECT_TRUE(rig.app->events().empty());
    }
}

TEST(InstallVelm, ANewerReleaseIsInstalledAndTheProgramAsksToEndAfterAPause) {
    Rig rig;
    // 1.10.0 is newer than 1.3.0 only when parts are compared as numbers (10 > 3); compared as
    // text, "1.10.0" would sort below "1.3.0".
    rig.publish(catalogue_text("1.10.0"));
    rig.view("load_catalog");
    // The pause is held, so the test sees the program inside it.
    testing::RecordedSleep sleep(std::chrono::seconds(0));
    // Replaces the sleep inside the Services the jobs use, so the pause below can be held and
    // released.
    rig.services.sleep_for = sleep.function();
    // Starts at -1 so a waiting event that never comes is told apart from one seen with no exit
    // requests; it is atomic because on_emit runs on the job's thread.
    std::atomic<int> exits_at_waiting{-1};
    rig.app->on_emit = [&](const testing::RecordedEvent& event) {
        if (nlohmann::json::parse(event.payload)["stage"] == "waiting")
            exits_at_waiting = static_cast<int>(rig.app->exit_requests().size());
    };
    testing::RecordedCall call = testing::make_call("install_velm", {{"ignored", 1}});
    ASSERT_TRUE(dispatch_command(rig.app, rig.services, rig.state, call.call));

    // Waits until the job is blocked inside the held pause.
    EXPECT_TRUE(testing::eventually([&] { return sleep.held() == 1; }));
    // Exactly one pause was asked for, of 1200 ms.
    EXPECT_EQ(sleep.waits(), (std::vector<std::chrono::nanoseconds>{1200ms}));
    EXPECT_TRUE(rig.app->exit_requests().empty()) << "asked to end before the pause was over";
    EXPECT_EQ(rig.stages("__velm__").back(), "waiting");
    sleep.release();

    EXPECT_EQ(call.wait_for_answer(), "value null");
    // No exit had been requested yet when the waiting event went out, so the event precedes the
    // request to end.
    EXPECT_EQ(exits_at_waiting.load(), 0);
    // Exactly one request to end, with exit code 0.
    EXPECT_EQ(rig.app->exit_requests(), (std::vector<std::optional<int>>{0}));
    EXPECT_EQ(rig.app->opened().size(), 1u);
}

// A cancel during the download leaves no exit request, no opened installer and, checked through
// the Rig's own recorded sleep, no pause.
TEST(InstallVelm, ACancelledSelfUpdateKeepsTheProgramRunning) {
    Rig rig;
    rig.publish(catalogue_text("2.0.0"));
    rig.view("load_catalog");
    rig.app->on_emit = [&](const testing::RecordedEvent& event) {
        if (nlohmann::json::parse(event.payload)["stage"] == "downloading") {
            testing::RecordedCall cancel = testing::make_call("cancel_install", {{"id", "__velm__"}});
            EXPECT_TRUE(dispatch_command(rig.app, rig.services, rig.state, cancel.call));
        }
    };
    EXPECT_EQ(rig.run("install_velm"), "value null");
    EXPECT_EQ(rig.stages("__velm__").back(), "cancelled");
    EXPECT_TRUE(rig.app->exit_requests().empty());
    EXPECT_TRUE(rig.app->opened().empty());
    EXPECT_TRUE(rig.sleep.waits().empty()) << "no pause without a started installer";
}

// Four jobs are dispatched before any answer is awaited, so they run at the same time; each
// recorder must then hold exactly one answer, its own.
TEST(CommandJobs, OverlappingJobsEachAnswerTheirOwnCall) {
    Rig rig;
    rig.publish(catalogue_text());
    rig.view("load_catalog");
    std::vector<testing::RecordedCall> calls;
    for (const auto& [command, id] : {std::pair{"install_app", "notes"}, std::pair{"install_app", "tasks"},
                                      std::pair{"load_catalog", ""}, std::pair{"refresh_installed", ""}}) {
        nlohmann::json args = nlohmann::json::object();
        // An empty id means the command takes no arguments; *id tests its first character.
        if (*id) args["id"] = id;
        calls.push_back(testing::make_call(command, args));
        ASSERT_TRUE(dispatch_command(rig.app, rig.services, rig.state, calls.back().call));
    }
    EXPECT_EQ(calls[0].wait_for_answer(), "value null");
    EXPECT_EQ(calls[1].wait_for_answer(), "value null");
    EXPECT_TRUE(calls[2].wait_for_answer().starts_with("value {"));
    EXPECT_TRUE(calls[3].wait_for_answer().starts_with("value {"));
    for (const auto& call : calls) EXPECT_EQ(call.recorder->answers().size(), 1u);
    EXPECT_EQ(rig.stages("notes").back(), "waiting");
    EXPECT_EQ(rig.stages("tasks").back(), "waiting");
}

}  // namespace
}  // namespace velm
