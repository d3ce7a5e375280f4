// Downloads and verifies one large installer with run_install (the desktop's
// opener faked) and, side by side on the same local HTTPS server, with
// `curl -s -o FILE URL` followed by `sha256sum FILE`. Prints the medians, the
// ratios against both baselines, and the peak memory of the job for two sizes.
//
// Usage: bench_download [SIZE_MIB [ROUNDS]]

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "download/install_job.h"
#include "platform/curl/curl_http_client.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/pattern_body.h"
#include "support/scoped_data_folder.h"

// The current environment, passed on to each spawned command.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velm::testing::HttpsServer;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its own copy and returns the middle element after sorting. For an even count it takes the
// upper of the two middle values; with 4 values, index 2 is the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// On Linux, ru_maxrss is this process's peak resident size in KiB. It never falls, so readings
// taken in order can only rise.
long peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs a command to its end; answers its exit status and its peak memory.
int run_command(const std::vector<std::string>& words, long* peak_kib = nullptr, bool quiet = false) {
    // posix_spawnp takes char*, so the strings are cast but never written. The list must end with
    // a null pointer.
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Used to send sha256sum's printed digest to /dev/null, so it doesn't mix with the report.
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // spawnp looks the program up on PATH, so curl and sha256sum must be installed there.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource use, so the peak is curl's, not this process's.
    wait4(child, &status, 0, &usage);
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    // A child ended by a signal counts as -1, the same as a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The digest comes from the same pattern generator the server serves, so a download of the given
// size verifies.
velm::ReleaseInfo release_of(std::uint64_t size, const std::string& url) {
    velm::ReleaseInfo release;
    release.versionName = "1.0";
    release.url = url;
    release.sha256 = velm::testing::pattern_sha256(size);
    release.size = size;
    release.uninstallName = "bench";
    return release;
}

struct Setup {
    HttpsServer& server;
    velm::HttpClientFactory client;
    std::filesystem::path data_dir;
};

// Each call uses a new FakeApp and RunningInstalls, so no install left from a previous round is
// still registered. The time covers the whole of run_install.
double time_install(Setup& setup, const velm::ReleaseInfo& release) {
    velm::testing::FakeApp app;
    velm::RunningInstalls installs;
    const auto start = Clock::now();
    auto answer = velm::run_install(app, installs, "bench", release, setup.client, setup.data_dir);
    const double taken = seconds_since(start);
    // An answer that holds any outcome other than Started is reported as "cancelled". An error
    // answer prints its message. Either way the run exits, because a partial time would skew the
    // medians.
    if (!answer || *answer != velm::InstallOutcome::Started) {
        std::fprintf(stderr, "run_install failed: %s\n", answer ? "cancelled" : answer.error().c_str());
        std::exit(1);
    }
    return taken;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults: 200 MiB over 5 rounds.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // 200 MiB is 209,715,200 bytes.
    const std::uint64_t size = mib * 1024 * 1024;
    // A tenth of the size, but at least 1 MiB: 200 MiB gives 20 MiB, while 5 MiB gives 1 MiB, not
    // 0.5 MiB.
    const std::uint64_t small_size = std::max<std::uint64_t>(size / 10, 1024 * 1024);

    velm::testing::ScopedDataFolder sandbox;
    HttpsServer server;
    // Both files are served with Content-Length framing.
    server.handle("/releases/Setup.exe",
                  velm::testing::serve_pattern(size, velm::testing::Framing::ContentLength, 256 * 1024));
    server.handle("/releases/Small.exe",
                  velm::testing::serve_pattern(small_size, velm::testing::Framing::ContentLength, 256 * 1024));
    velm::CurlClientOptions options;
    // Both run_install and curl reach quor.example at the local server, through the same
    // connect-to mapping and the test CA, so the two paths share one server.
    options.connect_to = {server.connect_to("quor.example")};
    options.ca_file = velm::testing::test_ca_file();
    Setup setup{server, velm::curl_http_client_factory(options), sandbox.data_dir()};

    const std::string url = "https://quor.example/releases/Setup.exe";
    const velm::ReleaseInfo release = release_of(size, url);
    const velm::ReleaseInfo small = release_of(small_size, "https://quor.example/releases/Small.exe");
    const std::string curl_file = (sandbox.root() / "curl-download.exe").string();
    const std::vector<std::string> curl = {"curl",
                                           "-s",
                                           "-o",
                                           curl_file,
                                           "--cacert",
                                           velm::testing::test_ca_file().string(),
                                           "--connect-to",
                                           server.connect_to("quor.example"),
                                           url};
    const std::vector<std::string> sha256sum = {"sha256sum", curl_file};

    // Peak memory of the job, small file first (the peak only ever rises).
    const long before_kib = peak_memory_kib();
    time_install(setup, small);
    const long after_small_kib = peak_memory_kib();
    time_install(setup, release);
    const long after_large_kib = peak_memory_kib();

    // Each round runs in the same order: ours, then curl, then sha256sum over curl's file. The
    // curl + sha256sum pair is the sum of its two timed steps.
    std::vector<double> ours, curl_alone, pair;
    // This is overwritten each round, so the printed value is the last round's curl peak.
    long curl_peak_kib = 0;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(time_install(setup, release));

        auto start = Clock::now();
        if (run_command(curl, &curl_peak_kib) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double download = seconds_since(start);
        start = Clock::now();
        if (run_command(sha256sum, nullptr, true) != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }
        const double hashing = seconds_since(start);
        curl_alone.push_back(download);
        pair.push_back(download + hashing);
        // The file is removed so the next curl writes it afresh instead of over an existing file.
        std::filesystem::remove(curl_file);
    }

    const double ours_median = median(ours), curl_median = median(curl_alone), pair_median = median(pair);
    std::printf("download of %llu MiB over loopback HTTPS, median of %d rounds\n", static_cast<unsigned long long>(mib),
                rounds);
    std::printf("  run_install (download, SHA-256, write, start): %.3f s  (%.0f MB/s)\n", ours_median,
                size / ours_median / 1e6);
    std::printf("  curl -s -o FILE URL:                           %.3f s\n", curl_median);
    std::printf("  curl, then sha256sum FILE:                     %.3f s\n", pair_median);
    // For example, 0.900 s against a pair of 1.500 s gives 0.60, within the goal of 0.70.
    std::printf("  ratio to curl + sha256sum: %.2f (goal at most 0.70)\n", ours_median / pair_median);
    std::printf("  ratio to curl alone:       %.2f (goal at most 1.15)\n", ours_median / curl_median);
    std::printf("peak memory of this process: %ld KiB at start, %ld KiB after %llu MiB, %ld KiB after %llu MiB\n",
                before_kib, after_small_kib, static_cast<unsigned long long>(small_size >> 20), after_large_kib,
                static_cast<unsigned long long>(mib));
    std::printf("  growth from the small to the large download: %ld KiB (curl's own peak: %ld KiB)\n",
                after_large_kib - after_small_kib, curl_peak_kib);
    return 0;
}
