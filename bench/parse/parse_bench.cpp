// The app-list parser against a plain JSON parse of the same bytes, side by
// side in one run: the parser's own rules should cost little on top of reading
// the JSON. Prints the ratio of the medians.

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/app_list.h"

namespace {

// A list of a size near the largest body the fetch accepts, shaped like the
// real one: trimmed texts, some beyond ASCII and escapes, upper-case digests.
std::string generated_app_list(std::size_t target_bytes) {
    std::string text = "{\n  \"schema\": 1,\n  \"generated\": \"2024-05-01T10:00:00Z\",\n  \"apps\": [\n";
    // Closes the apps array and adds the velm release, so the result parses as a whole list.
    const std::string footer =
        "\n  ],\n  \"velm\": {\"windows\": {\"kind\": \"setup\", \"versionName\": \"1.4.0\", "
        "\"url\": \"https://quor.example/velm/quor-velm-1.4.0-setup.exe\", "
        "\"sha256\": \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\", \"size\": 8388608}}\n}\n";
    // The check comes before each append, so the final size reaches the target and overshoots it
    // by less than one record.
    for (int i = 0; text.size() + footer.size() < target_bytes; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) text += ",\n";
        text += "    {\"id\": \"app-" + n + "\", \"name\": \"quor App " + n + " \\u00e9dition\", \"channel\": \"" +
                (i % 5 == 0 ? "beta" : "stable") +
                "\", \"summary\": \"  A small app that does one thing well, \\\"really\\\" \xE2\x80\x94 number " + n +
                ".  \", \"page\": \"https://quor.example/apps/" + n +
                "\", \"releases\": {\"windows\": {\"kind\": \"setup\", \"versionName\": \"" + std::to_string(i % 7) +
                "." + std::to_string(i % 13) + ".0\", \"url\": \"https://github.com/quor/app-" + n +
                "/releases/download/v1.0.0/setup.exe\", \"sha256\": \"" +
                (i % 2 ? "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"
                       : "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210") +
                "\", \"size\": " + std::to_string(1048576 + i) + ", \"uninstallName\": \"quor App " + n +
                "\", \"date\": \"2024-05-01\", \"notes\": \"Fixes and small improvements.\\nSee the page.\"}}}";
    }
    return text + footer;
}

const std::string& app_list() {
    // The target is 1,044,480 bytes. The text is built once, on the first use, and main's check
    // makes that first use happen before any timing.
    static const std::string text = generated_app_list(1024 * 1024 - 4096);
    return text;
}

void PlainJsonParse(benchmark::State& state) {
    for (auto _ : state) {
        // With no callback and exceptions off, bad input gives a discarded value instead of
        // throwing.
        nlohmann::json value = nlohmann::json::parse(app_list(), nullptr, false);
        benchmark::DoNotOptimize(value);
    }
    // Feeds the bytes-per-second column of the report.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * app_list().size()));
}

void ParseCatalog(benchmark::State& state) {
    for (auto _ : state) {
        velm::ParsedCatalog parsed = velm::parse_catalog(app_list());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * app_list().size()));
}

// With 7 repetitions, the median is the fourth of the sorted times.
BENCHMARK(PlainJsonParse)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(ParseCatalog)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Keeps the median time of each benchmark besides the normal console output.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    // Median real time in milliseconds, keyed by function name.
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // If the generated list didn't parse into a catalogue with apps and a velm release, the
    // benchmark would time an error path instead of a full parse.
    const velm::ParsedCatalog check = velm::parse_catalog(app_list());
    const auto* catalog = std::get_if<velm::Catalog>(&check);
    if (catalog == nullptr || catalog->apps.empty() || !catalog->velm) {
        std::cerr << "the generated app list does not parse as expected\n";
        return 1;
    }
    std::cout << "app list: " << app_list().size() << " bytes, " << catalog->apps.size() << " apps" << std::endl;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto plain = reporter.medians.find("PlainJsonParse");
    const auto ours = reporter.medians.find("ParseCatalog");
    // A filtered-out benchmark, or a zero median, ends the run with status 0 and no ratio.
    if (plain == reporter.medians.end() || ours == reporter.medians.end() || plain->second <= 0) return 0;
    // For example, 6.0 ms against 5.0 ms gives 1.200, within the goal of 1.30.
    const double ratio = ours->second / plain->second;
    std::cout << "ratio parse_catalog / plain JSON parse (medians): " << std::fixed << std::setprecision(3) << ratio
              << " (goal: at most 1.30, " << (ratio <= 1.30 ? "met" : "missed") << ")" << std::endl;
    return 0;
}
