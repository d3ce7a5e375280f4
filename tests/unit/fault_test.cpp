// An internal fault ends the process at once with one line on standard error;
// no part of the program turns it into an answer or a failed step.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include "catalog/catalog_fetch.h"
#include "common/fault.h"
#include "shell/commands.h"
#include "support/answer_recorder.h"
#include "support/fake_app.h"
#include "support/memory_registry.h"
#include "support/scoped_data_folder.h"

namespace velm {
namespace {

using ::testing::KilledBySignal;

// Every client creation throws, so any step that builds an HTTP client fails with "the client
// broke".
HttpClientFactory broken_client() {
    return []() -> std::unique_ptr<HttpClient> { throw std::runtime_error("the client broke"); };
}

// A single entry with id notes, so install_app with id notes finds it in the stored catalogue.
AppEntry notes_entry() {
    AppEntry entry;
    entry.id = "notes";
    entry.name = "quor Notes";
    entry.release.versionName = "2.0.1";
    entry.release.url = "https://quor.example/releases/notes-setup.exe";
    entry.release.sha256 = std::string(64, 'a');
    entry.release.size = 1024;
    entry.release.uninstallName = "quor Notes";
    return entry;
}

// A job command as the shell hands it over, its fault on the job's own thread.
void run_job_with_a_broken_client(const char* command, nlohmann::json args) {
    // Installed before dispatch so an exception escaping the job's thread ends the process, as the
    // thread test below checks.
    end_on_uncaught_faults();
    testing::ScopedDataFolder sandbox;
    auto app = std::make_shared<testing::FakeApp>();
    Services services{std::make_shared<testing::MemoryRegistry>(), broken_client(), nullptr, sandbox.data_dir()};
    VelmState state;
    // The stored catalogue holds notes, so install_app has an entry to work on.
    state.catalog->replace(FetchResult{Catalog{"2024-05-01", {notes_entry()}, {}}, std::nullopt, std::nullopt});
    testing::RecordedCall recorded = testing::make_call(command, std::move(args));
    dispatch_command(app, services, state, recorded.call);
    // Reached only when the job answered instead of ending the process.
    std::fprintf(stderr, "answered: %s\n", recorded.wait_for_answer().c_str());
    // Exiting with status 0 makes EXPECT_EXIT fail, because it expects death by SIGABRT.
    std::exit(0);
}

// The fault line joins a multi-line message with a space and names the place passed to
// end_on_fault. A thrown value that is not a std::exception gets a fixed text instead.
TEST(FaultDeathTest, EndsTheProcessWithOneLineAndAnAbort) {
    // The threadsafe style re-executes the test binary for each death statement, which matters
    // once threads are started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                throw std::runtime_error("first\nsecond");
            } catch (...) {
                end_on_fault("the test");
            }
        },
        KilledBySignal(SIGABRT), "^quor Velm: internal fault in the test: first second\n$");
    EXPECT_EXIT(
        {
            try {
                throw 7;
            } catch (...) {
                end_on_fault("the test");
            }
        },
        KilledBySignal(SIGABRT),
        "^quor Velm: internal fault in the test: an exception of a type that is not std::exception\n$");
}

// With end_on_uncaught_faults installed, an exception leaving a std::thread ends the process, and
// the place is named as "a thread".
TEST(FaultDeathTest, AnExceptionThatNothingCatchesInAThreadEndsTheProcessTheSameWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            end_on_uncaught_faults();
            std::thread([] { throw std::runtime_error("the job broke"); }).join();
        },
        KilledBySignal(SIGABRT), "^quor Velm: internal fault in a thread: the job broke\n$");
}

// Each command runs in its own death test. The pattern must match stderr whole, so the "answered:"
// line from run_job_with_a_broken_client may never appear.
TEST(FaultDeathTest, AJobsFaultIsNeverAnsweredToThePage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* command;
        nlohmann::json args;
    };
    const Case cases[] = {
        {"load_catalog", nlohmann::json::object()},
        {"install_app", {{"id", "notes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EXIT(run_job_with_a_broken_client(c.command, c.args), KilledBySignal(SIGABRT),
                    "^quor Velm: internal fault in a thread: the client broke\n$");
    }
}

// On the caller's own thread the exception from fetch_catalog reaches the caller instead of ending
// the process.
TEST(Fault, ReachesTheCallerOfTheStepWhereItHappened) {
    testing::ScopedDataFolder sandbox;
    EXPECT_THROW(fetch_catalog(broken_client(), sandbox.data_dir()), std::runtime_error);
}

}  // namespace
}  // namespace velm
