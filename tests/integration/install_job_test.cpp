// The install job against the local HTTPS server standing in for the release
// hosts, with the recording App as the desktop and a private data folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "download/download_folder.h"
#include "download/install_job.h"
#include "platform/curl/curl_http_client.h"
#include "support/loopback_client.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/pattern_body.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Framing;
using testing::Gate;
using testing::HttpsExchange;
using testing::HttpsServer;

// The exact refusal text for a source address or redirect that leaves the allowed hosts. Several
// cases compare the returned error with it character for character.
constexpr const char* not_allowed_text =
    "This download isn't hosted on quor.example or the quor GitHub account, so Velm won't fetch it.";
// The default source address. The installer is named after the last segment of this address, not
// after a redirect target: the four-redirect case ends at x.bin and still expects Setup.exe.
constexpr const char* url = "https://quor.example/releases/Setup.exe";
// The default published size. Tests that cut, stall or cap the file at 100,000 bytes need the file
// to be larger than that, so the failure lands mid-body.
constexpr std::uint64_t size = 300'000;

// Builds a client factory aimed at this test server, using the loopback options for its port. The
// 400 ms default read timeout is the figure in the expected stall error "no data received for 400
// milliseconds". Tests that hold a download at a gate pass a longer one.
HttpClientFactory client_for(const HttpsServer& server, std::chrono::milliseconds read_timeout = 400ms) {
    CurlClientOptions options = testing::loopback_client_options(server.port());
    options.connect_timeout = 2s;
    options.read_timeout = read_timeout;
    return curl_http_client_factory(options);
}

// The checksum is the digest of the first `bytes` pattern bytes, so serve_pattern(bytes) matches
// in both size and digest. One byte more or less trips the size check. Other bytes of the same
// length trip the checksum check.
ReleaseInfo release(std::uint64_t bytes = size, std::string address = url) {
    ReleaseInfo info;
    info.versionName = "2.0.1";
    info.url = std::move(address);
    info.sha256 = testing::pattern_sha256(bytes);
    info.size = bytes;
    info.uninstallName = "quor Notes";
    return info;
}

// One progress event in decoded form. done and total count bytes. message is expected only on a
// "failed" event, as expect_well_formed checks.
struct Event {
    std::string id;
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> message;
};

// Reads the JSON payload field by field. A null "message" stays empty, so a test can tell "no
// message" from an empty one.
Event parse_event(const testing::RecordedEvent& recorded) {
    const auto payload = nlohmann::json::parse(recorded.payload);
    Event event{payload["id"], payload["stage"], payload["done"], payload["total"], std::nullopt};
    if (!payload["message"].is_null()) event.message = payload["message"];
    return event;
}

// Asserts that every recorded event went out on the progress channel. It keeps only events of
// `id`, so two installs running at once can be checked apart. The default "notes" matches
// Rig::install.
std::vector<Event> events_of(const testing::FakeApp& app, const std::string& id = "notes") {
    std::vector<Event> events;
    for (const auto& recorded : app.events()) {
        EXPECT_EQ(recorded.name, "velm://progress");
        Event event = parse_event(recorded);
        if (event.id == id) events.push_back(std::move(event));
    }
    return events;
}

// Collects the paths, relative to downloads, that end in ".part", which are unfinished download
// files. An empty result shows that a finished, failed or cancelled job removed its partial file.
std::vector<std::string> partial_files(const fs::path& downloads) {
    std::vector<std::string> found;
    for (const std::string& entry : testing::tree_of(downloads)) {
        if (entry.ends_with(".part")) found.push_back(entry);
    }
    return found;
}

// Where the job puts a file for `id`: the folder install_folder_name(id) under downloads. Tests
// also pass "Setup.exe.part" here to find or block the partial file.
fs::path installer_of(const testing::ScopedDataFolder& sandbox, const std::string& id, const std::string& name) {
    return sandbox.downloads() / install_folder_name(id) / name;
}

// One sandbox, one server, one desktop, one state.
struct Rig {
    // The private data folder. Its downloads() folder is where the job writes.
    testing::ScopedDataFolder sandbox;
    // Built with the default identity. FailureCase shows that the default is the trusted
    // certificate.
    HttpsServer server;
    testing::FakeApp app;
    // Shared by every install made through this rig. It knows which ids are running, so a second
    // install of a running id is refused, and cancel reaches the running one.
    RunningInstalls installs;

    // Tests that hold a download at a gate while something else runs wait
    // longer than the short time-out that stall tests use.
    std::chrono::milliseconds read_timeout = 400ms;

    // Builds a fresh client factory on each call from the current read_timeout. A test can
    // therefore raise the timeout any time before calling install.
    Result<InstallOutcome> install(const ReleaseInfo& info, const std::string& id = "notes") {
        return run_install(app, installs, id, info, client_for(server, read_timeout), sandbox.data_dir());
    }
};

// Every accepted install: "downloading" 0 first, exactly one of "waiting",
// "cancelled" or "failed" last, nothing after it.
void expect_well_formed(const std::vector<Event>& events, const ReleaseInfo& info) {
    // An accepted install emits at least a start event and an end event.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().stage, "downloading");
    EXPECT_EQ(events.front().done, 0u);
    EXPECT_EQ(events.front().total, info.size);
    // The events between the first and the last.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].stage == "downloading" || events[i].stage == "launching") << events[i].stage;
        EXPECT_FALSE(events[i].message);
    }
    const Event& last = events.back();
    // A started install ends at "waiting", with done and total both at the full published size.
    if (last.stage == "waiting") {
        EXPECT_EQ(last.done, info.size);
        EXPECT_EQ(last.total, info.size);
    } else {
        EXPECT_TRUE(last.stage == "cancelled" || last.stage == "failed") << last.stage;
        EXPECT_EQ(last.done, 0u);
        EXPECT_EQ(last.total, 0u);
        EXPECT_EQ(last.message.has_value(), last.stage == "failed");
    }
}

// Every case must produce the same verified installer, opened once.
TEST(InstallJob, DownloadsVerifiesAndStartsThePublishedFile) {
    struct Case {
        const char* name;
        std::function<void(HttpsServer&)> serve;
        std::string address;
    };
    // Four ways to deliver the same bytes: a Content-Length body, a chunked body, a body that ends
    // when the connection closes, and a chain of redirects.
    const Case cases[] = {
        {"straight from the catalogue site",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size)); }, url},
        {"chunked",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size, Framing::Chunked)); }, url},
        {"until the connection closes",
         [](HttpsServer& s) {
             s.handle("/releases/Setup.exe", testing::serve_pattern(size, Framing::UntilClose, 1000));
         },
         url},
        {"after four redirects",
         [](HttpsServer& s) {
             // The chain uses 301, 302, 307 and 308 in turn and moves between allowed hosts on
             // every hop. Four hops succeed here; the longer chain in the failure test is refused.
             s.handle("/quor/notes/releases/download/v2/Setup.exe",
                      testing::redirect("https://github.com/quor/r2", 301));
             s.handle("/quor/r2", testing::redirect("https://quor.example/r3", 302));
             s.handle("/r3", testing::redirect("https://objects.githubusercontent.com/r4", 307));
             s.handle("/r4", testing::redirect("https://objects.githubusercontent.com/store/x.bin?sig=1", 308));
             // The body comes from a path with another name, yet the installer is still saved as
             // Setup.exe, named from the source address.
             s.handle("/store/x.bin", testing::serve_pattern(size));
         },
         "https://github.com/quor/notes/releases/download/v2/Setup.exe"},
    };
    // Each case gets a fresh Rig, so handlers, files, events and running ids don't carry over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.serve(rig.server);
        const ReleaseInfo info = release(size, c.address);
        auto answer = rig.install(info);
        EXPECT_TRUE(answer) << answer.error();
        // Without an answer, the file and event checks below would only add noise.
        if (!answer) continue;
        EXPECT_EQ(*answer, InstallOutcome::Started);

        const fs::path installer = installer_of(rig.sandbox, "notes", "Setup.exe");
        // Exactly one open call, made for the finished installer and not for its ".part" file.
        EXPECT_EQ(rig.app.opened_files(), std::vector<std::string>{installer.string()});
        EXPECT_EQ(testing::sha256_hex_of(testing::read_whole_file(installer)), info.sha256);
        // The partial file was moved to the final name, so none remain.
        EXPECT_TRUE(partial_files(rig.sandbox.downloads()).empty());
        // Installers in flight are the user's alone, whatever the umask leaves.
        for (const fs::path& folder : {rig.sandbox.downloads(), installer.parent_path()})
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;

        const auto events = events_of(rig.app);
        expect_well_formed(events, info);
        // At least four events: the start, a "downloading" event at the full size, "launching" and
        // "waiting".
        EXPECT_GE(events.size(), 4u);
        if (events.size() < 4u) continue;
        // The last three events come in this order: full progress, then launching, then waiting.
        EXPECT_EQ(events[events.size() - 3].stage, "downloading");
        EXPECT_EQ(events[events.size() - 3].done, size);
        EXPECT_EQ(events[events.size() - 2].stage, "launching");
        EXPECT_EQ(events[events.size() - 2].done, size);
        EXPECT_EQ(events.back().stage, "waiting");
    }
}

// When `answer` is empty, only the prefix in answer_starts is checked. `info` defaults to the
// standard release.
struct FailureCase {
    const char* name;
    std::function<void(HttpsServer&)> serve;
    std::string answer;  // empty: starts with `answer_starts`
    std::string answer_starts = {};
    testing::ServerIdentity identity = testing::ServerIdentity::Trusted;
    // Only the cases that need different published data would override this.
    ReleaseInfo info = release();
};

// Every failure must return an error, emit a matching "failed" event, and leave no partial file,
// no installer and no open call.
TEST(InstallJob, EachFailureIsAnsweredAndLeavesNoPartialFile) {
    // The true first `size` pattern bytes. The stall and cut cases send a real prefix of them, so
    // the failure comes from the connection and not from the content.
    const std::string published = testing::pattern_bytes(0, size);
    const FailureCase cases[] = {
        {"404", [](HttpsServer&) {}, "Download failed: the server answered 404"},
        {"500", [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::reply(500, "oops")); },
         "Download failed: the server answered 500"},
        {"a fifth redirect answer",
         [](HttpsServer& s) {
             // The chain keeps redirecting through /r1 to /r6 and is refused before the body. Only
             // the "Download failed: " prefix is fixed for this case.
             s.handle("/releases/Setup.exe", testing::redirect("/r1"));
             for (int n = 1; n <= 5; ++n)
                 s.handle("/r" + std::to_string(n), testing::redirect("/r" + std::to_string(n + 1)));
             s.handle("/r6", testing::serve_pattern(size));
         },
         "", "Download failed: "},
        {"redirect to a foreign host",
         [](HttpsServer& s) {
             // A redirect to a host outside the allowed list gets the refusal text, not a download
             // of /Setup.exe.
             s.handle("/releases/Setup.exe", testing::redirect("https://evil.example/Setup.exe"));
             s.handle("/Setup.exe", testing::serve_pattern(size));
         },
         not_allowed_text},
        {"redirect to the content domain itself",
         [](HttpsServer& s) {
             // The bare content domain is refused, even though a host under it was accepted in the
             // redirect chain of the success test.
             s.handle("/releases/Setup.exe", testing::redirect("https://githubusercontent.com/Setup.exe"));
             s.handle("/Setup.exe", testing::serve_pattern(size));
         },
         not_allowed_text},
        {"redirect to a foreign host that answers 404",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::redirect("https://evil.example/missing")); },
         "Download failed: the server answered 404"},
        {"one byte more than published",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size + 1)); },
         "Download failed: the file is larger than published"},
        {"a body without end", [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::endless("ab")); },
         "Download failed: the file is larger than published"},
        {"one byte less than published",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size - 1)); },
         "Download failed: the file is smaller than published"},
        {"one byte less, until the connection closes",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size - 1, Framing::UntilClose)); },
         "Download failed: the file is smaller than published"},
        {"the right size but another digest",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::reply(200, std::string(size, 'x'))); },
         "The download doesn't match its published checksum, so it was discarded and not run."},
        {"a body that stalls",
         [published](HttpsServer& s) {
             // Sends 100,000 true bytes, then sends nothing while keeping the connection open. The
             // 400 ms read timeout ends the download.
             s.handle("/releases/Setup.exe", testing::stall_after(published.substr(0, 100'000), size));
         },
         "Download failed: Operation timed out: no data received for 400 milliseconds"},
        {"a connection cut mid-body",
         [published](HttpsServer& s) {
             // Sends the same prefix, then closes the connection. Only the start of the
             // transport's message is checked.
             s.handle("/releases/Setup.exe", testing::cut_after(published.substr(0, 100'000), size));
         },
         "", "Download failed: transfer closed"},
        {"a certificate for another host",
         [](HttpsServer& s) { s.handle("/releases/Setup.exe", testing::serve_pattern(size)); }, "",
         "Download failed: SSL", testing::ServerIdentity::WrongHost},
    };
    // Builds the pieces by hand instead of using a Rig, because the server identity varies from
    // case to case.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        // With WrongHost the certificate names another host, so the TLS check fails and the error
        // starts with "Download failed: SSL".
        HttpsServer server(c.identity);
        c.serve(server);
        testing::FakeApp app;
        RunningInstalls installs;
        auto answer = run_install(app, installs, "notes", c.info, client_for(server), sandbox.data_dir());
        EXPECT_FALSE(answer);
        if (answer) continue;
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.error(), c.answer);
        }
        // rfind(prefix, 0) == 0 is a starts-with check.
        EXPECT_EQ(answer.error().rfind(c.answer_starts, 0), 0u) << answer.error();

        const auto events = events_of(app);
        expect_well_formed(events, c.info);
        // The final "failed" event carries the same text that the call returned.
        EXPECT_EQ(events.back().stage, "failed");
        EXPECT_EQ(events.back().message, answer.error());
        EXPECT_TRUE(partial_files(sandbox.downloads()).empty());
        // No file exists under the final name either, so nothing was left in a state that could be
        // opened.
        EXPECT_FALSE(fs::exists(installer_of(sandbox, "notes", "Setup.exe")));
        EXPECT_TRUE(app.opened().empty());
    }
}

// Checks that once the size limit is crossed, the job stops reading the body.
TEST(InstallJob, AHostileBodyIsNotReadFarBeyondThePublishedSize) {
    Rig rig;
    std::promise<std::uint64_t> sent;
    // Sends 64 KiB blocks until a write fails, then reports how many body bytes went out.
    rig.server.handle("/releases/Setup.exe", [&](HttpsExchange& exchange) {
        if (exchange.send_head(200)) {
            const std::string block = testing::pattern_bytes(0, 64 * 1024);
            while (exchange.send(block)) {}
        }
        // This is set only after the loop ends, so the future resolves only once the server's
        // writes have failed.
        sent.set_value(exchange.body_bytes_sent());
    });
    auto answer = rig.install(release());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Download failed: the file is larger than published");
    // The job let go of the connection: the server's writes failed soon after.
    EXPECT_LT(sent.get_future().get(), size + (std::uint64_t{64} << 20));
}

// Each case blocks one file system step and expects the system's own error text after the prefix.
TEST(InstallJob, FileSystemFailuresAreAnsweredWithTheSystemsText) {
    struct Case {
        const char* name;
        std::function<void(const testing::ScopedDataFolder&)> obstruct;
        std::string answer;
        bool requested;
    };
    const Case cases[] = {
        {"the downloads folder cannot be created",
         [](const testing::ScopedDataFolder& s) {
             // A regular file sits where the data folder should be, so creating the downloads
             // folder below it fails before any request goes out.
             testing::write_whole_file(s.data_dir(), "a file where the folder goes");
         },
         "Download failed: Not a directory (os error 20)", false},
        {"the partial file cannot be created",
         [](const testing::ScopedDataFolder& s) {
             // A directory sits at the ".part" path, so creating the partial file fails. By then
             // the request has already been made.
             fs::create_directories(installer_of(s, "notes", "Setup.exe.part") / "in-the-way");
         },
         "Download failed: Is a directory (os error 21)", true},
        {"the partial file cannot be moved to the final name",
         [](const testing::ScopedDataFolder& s) {
             // A directory sits at the final name. The download completes, but moving the partial
             // file into place fails, and the partial file must still be removed.
             fs::create_directories(installer_of(s, "notes", "Setup.exe") / "in-the-way");
         },
         "Download failed: Is a directory (os error 21)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size));
        c.obstruct(rig.sandbox);
        auto answer = rig.install(release());
        EXPECT_FALSE(answer);
        if (answer) continue;
        EXPECT_EQ(answer.error(), c.answer);
        EXPECT_TRUE(partial_files(rig.sandbox.downloads()).empty());
        EXPECT_TRUE(rig.app.opened().empty());
        const auto events = events_of(rig.app);
        // release() is rebuilt here and matches the info that was installed, so the size checks
        // line up.
        expect_well_formed(events, release());
        EXPECT_EQ(events.back().message, c.answer);
        // The request comes after the folders, before the partial file.
        EXPECT_EQ(rig.server.requests().size(), c.requested ? 1u : 0u);
    }
}

// Checks that a write failing mid-download returns the system's error and deletes the partial
// file.
TEST(InstallJob, AFailedWriteIsAnsweredAndThePartialFileDeleted) {
    Rig rig;
    rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size));
    // Files of this process may grow to 100 KB only: the write that crosses it fails.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the process.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 100,000 is below the 300,000-byte published size, so a write during the download crosses the
    // limit.
    small.rlim_cur = 100'000;
    setrlimit(RLIMIT_FSIZE, &small);
    auto answer = rig.install(release());
    // Both are restored right after the install, before any assertion can leave the test early, so
    // later tests run with the usual limits.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Download failed: File too large (os error 27)");
    EXPECT_TRUE(partial_files(rig.sandbox.downloads()).empty());
    EXPECT_TRUE(rig.app.opened().empty());
}

// Checks that a failed launch is reported and that the installer survives until a later install
// cleans up.
TEST(InstallJob, AnInstallerThatCannotBeStartedStaysForALaterCleanUp) {
    Rig rig;
    rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size));
    // Makes the desktop's open call fail with this text. The job adds "Couldn't start the
    // installer: " in front of it.
    rig.app.fail_open =
        "Failed to find default application for content type \xE2\x80\x9C"
        "application/x-msdownload\xE2\x80\x9D";
    auto answer = rig.install(release());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Couldn't start the installer: " + *rig.app.fail_open);
    const fs::path installer = installer_of(rig.sandbox, "notes", "Setup.exe");
    // The installer stays on disk after the launch failure.
    EXPECT_TRUE(fs::exists(installer));
    const auto events = events_of(rig.app);
    expect_well_formed(events, release());
    // The failure comes right after the "launching" event.
    EXPECT_EQ(events[events.size() - 2].stage, "launching");
    EXPECT_EQ(events.back().stage, "failed");
    EXPECT_EQ(events.back().message, answer.error());

    // A later install of another app clears it away.
    rig.app.fail_open.reset();
    rig.server.handle("/releases/Tasks.exe", testing::serve_pattern(size));
    // Installing another id, "tasks", runs the clean-up that removes the file left by "notes".
    ASSERT_TRUE(rig.install(release(size, "https://quor.example/releases/Tasks.exe"), "tasks"));
    EXPECT_FALSE(fs::exists(installer));
}

// Checks which old entries the clean-up before a download removes and which it keeps.
TEST(InstallJob, TheCleanUpRemovesEarlierFilesAndSparesFolders) {
    Rig rig;
    rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size));
    const fs::path downloads = rig.sandbox.downloads();
    // Plants leftovers: a loose installer, a loose ".part" file, and another id's installer inside
    // its own folder.
    testing::write_whole_file(downloads / "Old Setup.exe", "old");
    testing::write_whole_file(downloads / "Old Setup.exe.part", "old");
    testing::write_whole_file(installer_of(rig.sandbox, "tasks", "Tasks.exe"), "old");
    // A folder of the user's own, with a file in it.
    testing::write_whole_file(downloads / "keep" / "note.txt", "mine");
    ASSERT_TRUE(rig.install(release()));
    // Afterwards only the new "notes" folder with its installer and the "keep" folder with its
    // file remain. The loose files and the "tasks" folder with its contents are gone.
    std::vector<std::string> expected = {install_folder_name("notes") + "/",
                                         install_folder_name("notes") + "/Setup.exe", "keep/", "keep/note.txt"};
    // Sorted so that the comparison with tree_of's listing does not depend on creation order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::tree_of(downloads), expected);
}

// Cancels the install of "notes" when the event that `when` picks is sent.
void cancel_when(Rig& rig, std::function<bool(const Event&)> when) {
    // Runs on each emitted event. The rig is captured by reference and must outlive the install.
    // The cancel only sets a request, and the job acts on it at its next check.
    rig.app.on_emit = [&rig, when](const testing::RecordedEvent& recorded) {
        if (when(parse_event(recorded))) rig.installs.cancel("notes");
    };
}

TEST(InstallJob, ACancellationTakesEffectAtTheNextCheck) {
    struct Case {
        const char* name;
        std::function<bool(const Event&)> when;
        InstallOutcome outcome;
        std::vector<std::string> stages;
    };
    // Each case gives the event that triggers the cancel and the stage list expected. An empty
    // list means the number of progress events is not fixed for that case. A cancel at the last
    // chunk still stops the install before launch; a cancel at "launching" comes too late, and the
    // install starts.
    const Case cases[] = {
        {"before the first chunk",
         [](const Event& e) { return e.stage == "downloading" && e.done == 0; },
         InstallOutcome::Cancelled,
         {"downloading", "cancelled"}},
        {"after the first chunk",
         [](const Event& e) { return e.stage == "downloading" && e.done > 0; },
         InstallOutcome::Cancelled,
         {"downloading", "downloading", "cancelled"}},
        {"with the event of the last chunk",
         [](const Event& e) { return e.stage == "downloading" && e.done == size; },
         InstallOutcome::Cancelled,
         {}},
        {"once launching", [](const Event& e) { return e.stage == "launching"; }, InstallOutcome::Started, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A Content-Length body, so progress events come in several steps.
        rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size, Framing::ContentLength, 1000));
        cancel_when(rig, c.when);
        auto answer = rig.install(release());
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) continue;
        EXPECT_EQ(*answer, c.outcome);
        const auto events = events_of(rig.app);
        expect_well_formed(events, release());
        if (!c.stages.empty()) {
            std::vector<std::string> stages;
            for (const Event& event : events) stages.push_back(event.stage);
            EXPECT_EQ(stages, c.stages);
        }
        EXPECT_TRUE(partial_files(rig.sandbox.downloads()).empty());
        if (c.outcome == InstallOutcome::Cancelled) {
            // A cancelled install leaves neither an open call nor an installer file behind.
            EXPECT_EQ(events.back().stage, "cancelled");
            EXPECT_TRUE(rig.app.opened().empty());
            EXPECT_FALSE(fs::exists(installer_of(rig.sandbox, "notes", "Setup.exe")));
        } else {
            EXPECT_EQ(events.back().stage, "waiting");
            EXPECT_EQ(rig.app.opened().size(), 1u);
        }
        // Once the install has ended, a cancellation reaches nobody.
        EXPECT_FALSE(rig.installs.cancel("notes"));
    }
}

// Serves the pattern in two halves, the second once `gate` opens.
testing::Handler served_in_halves(Gate& gate, std::uint64_t bytes) {
    // The gate is captured by reference and must outlive the handler. For 300,000 bytes each half
    // is 150,000. For 312,345 the halves are 156,172 and 156,173, since the second half takes the
    // remainder.
    return [&gate, bytes](HttpsExchange& exchange) {
        const std::uint64_t half = bytes / 2;
        // The head declares the full length, so the client waits for the second half instead of
        // ending at the first.
        if (!exchange.send_head(200, {{"Content-Length", std::to_string(bytes)}})) return;
        // If a send fails or the wait on the gate ends without it opening, the handler gives up
        // quietly.
        if (!exchange.send(testing::pattern_bytes(0, half)) || !exchange.wait_for(gate)) return;
        exchange.send(testing::pattern_bytes(half, bytes - half));
    };
}

// Resolves once an event of `id` with some bytes received is sent.
std::future<void> first_progress_of(testing::FakeApp& app, const std::string& id) {
    // Shared pointers let every copy of the lambda reach the same promise and flag.
    auto reached = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    // Calls the hook that was already installed first, so several hooks can be chained.
    auto previous = app.on_emit;
    app.on_emit = [reached, once, id, previous](const testing::RecordedEvent& recorded) {
        if (previous) previous(recorded);
        const Event event = parse_event(recorded);
        if (event.id == id && event.stage == "downloading" && event.done > 0)
            std::call_once(*once, [&] { reached->set_value(); });
    };
    return reached->get_future();
}

TEST(InstallJob, ASecondInstallOfARunningIdIsRefusedWithoutAnyEvent) {
    Rig rig;
    // The download stays paused at the gate for as long as the test needs, so a short read timeout
    // would fail it.
    rig.read_timeout = 30s;
    Gate gate;
    rig.server.handle("/releases/Setup.exe", served_in_halves(gate, size));
    // The hook is installed before the install thread starts, so the first progress event is not
    // missed.
    auto started = first_progress_of(rig.app, "notes");
    auto first = std::async(std::launch::async, [&] { return rig.install(release()); });
    // Once bytes have arrived, "notes" is surely registered as running.
    started.wait();

    // The second install is refused at once, without a second request (checked below) and without
    // any event.
    auto second = rig.install(release());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "That install is already in progress.");
    EXPECT_EQ(rig.server.requests().size(), 1u);

    gate.open();
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, InstallOutcome::Started);
    // The events are those of the first install alone: one start, one end,
    // nothing of the refusal in between.
    const auto events = events_of(rig.app);
    expect_well_formed(events, release());
    // Exactly one event has done == 0, the start of the first install. The refusal added no event
    // of its own.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.done == 0; }), 1);
    EXPECT_EQ(events.back().stage, "waiting");
    for (const Event& event : events) EXPECT_FALSE(event.message);

    // Once ended, the same id installs again at once.
    gate.open();
    auto again = rig.install(release());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, InstallOutcome::Started);
}

// Runs the install on a thread of its own. An install that hangs fails the
// test instead of holding the run: after a generous bound `release` (which
// stops the server) lets it go, and nothing is answered.
std::optional<Result<InstallOutcome>> install_within_bound(std::function<Result<InstallOutcome>()> install,
                                                           const std::function<void()>& release) {
    // Waits at most 20 s. If the install is still running after that, `release` stops the server
    // so the thread can end and get() can return.
    auto future = std::async(std::launch::async, std::move(install));
    if (future.wait_for(20s) == std::future_status::ready) return future.get();
    release();
    return future.get();
}

TEST(InstallJob, AHostileRedirectAnswerEndsTheInstall) {
    struct Case {
        const char* name;
        std::string head;  // raw, up to the blank line; the body follows
        bool endless_body;
        std::string answer;  // empty: started
    };
    // The first two cases use a single control character as Location with a 3 MiB body (3 × 1024 ×
    // 1024 bytes). The install must stop at the size limit. The third case has a usable Location
    // but a body that never ends, and the install must follow the redirect without reading that
    // body.
    const Case cases[] = {
        {"Location of a vertical tab, 3 MiB body",
         "HTTP/1.1 302 Found\r\nLocation: \v\r\nContent-Length: 3145728\r\n\r\n", false,
         "Download failed: the file is larger than published"},
        {"Location of a form feed, 3 MiB body", "HTTP/1.1 302 Found\r\nLocation: \f\r\nContent-Length: 3145728\r\n\r\n",
         false, "Download failed: the file is larger than published"},
        {"a redirect whose body never ends",
         "HTTP/1.1 302 Found\r\nLocation: /releases/Final.exe\r\nContent-Length: 100000000000\r\n\r\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedDataFolder sandbox;
        // Held in a unique_ptr so the bound's release step can destroy the server and free a stuck
        // install.
        auto server = std::make_unique<HttpsServer>();
        server->handle("/releases/Setup.exe", [&c](HttpsExchange& exchange) {
            // Writes the raw head directly, so the malformed header goes out exactly as given.
            if (!exchange.send(c.head)) return;
            const std::string block(64 * 1024, 'x');
            // Sends 64 KiB blocks until 3 MiB have gone out, or forever when the body is endless,
            // then holds the connection open without data.
            for (std::uint64_t sent = 0; c.endless_body || sent < 3145728; sent += block.size()) {
                if (!exchange.send(block)) return;
            }
            exchange.stall();
        });
        server->handle("/releases/Final.exe", testing::serve_pattern(size));
        testing::FakeApp app;
        RunningInstalls installs;
        // The factory is made before the server might be destroyed, and the install lambda uses it
        // from then on.
        const auto factory = client_for(*server);
        auto answer = install_within_bound(
            [&] { return run_install(app, installs, "notes", release(), factory, sandbox.data_dir()); },
            [&] { server.reset(); });
        ASSERT_TRUE(answer) << "the install never ended";
        if (c.answer.empty()) {
            ASSERT_TRUE(*answer) << answer->error();
            EXPECT_EQ(**answer, InstallOutcome::Started);
        } else {
            ASSERT_FALSE(*answer);
            EXPECT_EQ(answer->error(), c.answer);
        }
        EXPECT_TRUE(partial_files(sandbox.downloads()).empty());
    }
}

// Checks that a cancel reaches an install waiting on a response head that never finishes.
TEST(InstallJob, ACancellationEndsAnInstallStuckInAHeadThatNeverEnds) {
    testing::ScopedDataFolder sandbox;
    auto server = std::make_unique<HttpsServer>();
    // A header line every 50 ms: each wait for data is short, the head endless.
    server->handle("/releases/Setup.exe", testing::endless_head("HTTP/1.1 200 OK\r\n", "X-Pad: 1\r\n", 50ms));
    server->handle("/releases/Other.exe", testing::serve_pattern(size));
    testing::FakeApp app;
    RunningInstalls installs;
    const auto factory = client_for(*server);
    auto first = std::async(std::launch::async, [&] {
        return run_install(app, installs, "notes", release(), factory, sandbox.data_dir());
    });
    // Polls for up to 2000 × 10 ms = 20 s until the request arrives, so the cancel lands while the
    // job is reading the head.
    for (int tries = 0; tries < 2000 && server->requests().empty(); ++tries) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server->requests().size(), 1u);
    // The install is running, so cancel finds it and returns true.
    EXPECT_TRUE(installs.cancel("notes"));
    // If the install still hasn't ended, destroying the server frees its thread so that get()
    // below can return.
    if (first.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the cancelled install never ended";
        server.reset();
    }
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, InstallOutcome::Cancelled);
    const auto events = events_of(app);
    expect_well_formed(events, release());
    EXPECT_EQ(events.back().stage, "cancelled");
    EXPECT_TRUE(partial_files(sandbox.downloads()).empty());
    // Without a server the rerun below cannot be made.
    if (!server) return;

    // The same id installs again at once.
    auto again = run_install(app, installs, "notes", release(size, "https://quor.example/releases/Other.exe"), factory,
                             sandbox.data_dir());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, InstallOutcome::Started);
}

// Checks that a redirect to a plain-HTTP address is refused before any connection.
TEST(InstallJob, NoRequestGoesOutInClearText) {
    Rig rig;
    // Were the hop taken, it would lead back to an allowed host and the file.
    testing::PlainHttpServer plain(
        "HTTP/1.1 302 Found\r\nLocation: https://quor.example/releases/Final.exe\r\nContent-Length: 0\r\n\r\n");
    rig.server.handle("/releases/Setup.exe", testing::redirect("http://evil.example/Setup.exe"));
    rig.server.handle("/releases/Final.exe", testing::serve_pattern(size));
    CurlClientOptions options = testing::loopback_client_options(rig.server.port());
    options.connect_timeout = 2s;
    // Maps that host to the plain server, placed ahead of the loopback entries.
    options.connect_to.insert(options.connect_to.begin(), plain.connect_to("evil.example"));
    auto answer = run_install(rig.app, rig.installs, "notes", release(), curl_http_client_factory(options),
                              rig.sandbox.data_dir());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), not_allowed_text);
    // No connection reached the plain server, so the plain-HTTP hop was refused before connecting.
    EXPECT_EQ(plain.connections(), 0);
    // Only the first request, the one that answered with the redirect, reached the HTTPS server.
    EXPECT_EQ(rig.server.requests().size(), 1u);
    EXPECT_TRUE(partial_files(rig.sandbox.downloads()).empty());
    EXPECT_TRUE(rig.app.opened().empty());
}

TEST(InstallJob, ASourceWithADotSegmentSendsNoRequest) {
    // The addresses hold a ".." segment, a percent-encoded one in mixed case, and a single "."
    // segment. The server has handlers at the paths these would lead to.
    for (const char* address :
         {"https://github.com/quor/../mallory/x.exe", "https://github.com/quor/%2E%2e/mallory/x.exe",
          "https://quor.example/releases/./Setup.exe"}) {
        SCOPED_TRACE(address);
        Rig rig;
        rig.server.handle("/mallory/x.exe", testing::serve_pattern(size));
        rig.server.handle("/releases/Setup.exe", testing::serve_pattern(size));
        auto answer = rig.install(release(size, address));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), not_allowed_text);
        // No request was sent, and the downloads folder doesn't even exist, so the check comes
        // before any file or network work.
        EXPECT_TRUE(rig.server.requests().empty());
        EXPECT_FALSE(fs::exists(rig.sandbox.downloads()));
    }
}

TEST(InstallJob, InstallsRunningAtOnceNeverTouchEachOthersFiles) {
    Rig rig;
    rig.read_timeout = 30s;
    Gate notes_gate, tasks_gate;
    // A different size gives the two files different contents and digests.
    const std::uint64_t tasks_size = size + 12'345;
    // Both URLs give the name Setup.exe; their files differ.
    rig.server.handle("/releases/notes/Setup.exe", served_in_halves(notes_gate, size));
    rig.server.handle("/releases/tasks/Setup.exe", served_in_halves(tasks_gate, tasks_size));
    const ReleaseInfo notes = release(size, "https://quor.example/releases/notes/Setup.exe");
    const ReleaseInfo tasks = release(tasks_size, "https://quor.example/releases/tasks/Setup.exe");

    // Both hooks are in place before any install runs: the event handler must
    // not change while an install's thread calls it.
    auto notes_started = first_progress_of(rig.app, "notes");
    auto tasks_started = first_progress_of(rig.app, "tasks");
    auto notes_install = std::async(std::launch::async, [&] { return rig.install(notes, "notes"); });
    notes_started.wait();
    // The partial file is the final name plus ".part", inside the folder for its own id.
    const fs::path notes_partial = installer_of(rig.sandbox, "notes", "Setup.exe.part");
    ASSERT_TRUE(fs::exists(notes_partial));

    // "tasks" starts while "notes" is paused mid-body, so its clean-up runs while the other file
    // is still open.
    auto tasks_install = std::async(std::launch::async, [&] { return rig.install(tasks, "tasks"); });
    tasks_started.wait();
    // The second install's clean-up spared the first one's partial file.
    EXPECT_TRUE(fs::exists(notes_partial));
    // One partial file for each id.
    EXPECT_EQ(partial_files(rig.sandbox.downloads()).size(), 2u);

    // "tasks" is released and finished first, so its installer is opened first, as the order below
    // expects.
    tasks_gate.open();
    auto tasks_answer = tasks_install.get();
    notes_gate.open();
    auto notes_answer = notes_install.get();
    ASSERT_TRUE(tasks_answer) << tasks_answer.error();
    ASSERT_TRUE(notes_answer) << notes_answer.error();

    const fs::path notes_file = installer_of(rig.sandbox, "notes", "Setup.exe");
    const fs::path tasks_file = installer_of(rig.sandbox, "tasks", "Setup.exe");
    EXPECT_EQ(rig.app.opened(), (std::vector<std::string>{tasks_file.string(), notes_file.string()}));
    EXPECT_EQ(testing::sha256_hex_of(testing::read_whole_file(notes_file)), notes.sha256);
    EXPECT_EQ(testing::sha256_hex_of(testing::read_whole_file(tasks_file)), tasks.sha256);
    expect_well_formed(events_of(rig.app, "notes"), notes);
    expect_well_formed(events_of(rig.app, "tasks"), tasks);
}

}  // namespace
}  // namespace velm
