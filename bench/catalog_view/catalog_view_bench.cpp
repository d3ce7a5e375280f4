// build_catalog_view for 50 catalogue apps against 2,000 Uninstall entries in
// the file-backed registry, side by side with the floor its rule sets: each
// app's lookup must read the registry afresh, so a view costs at least 50
// reads and parses of the two registry files. Prints the ratio of the medians
// and the time of one view.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_view.h"
#include "platform/regfile/atomic_file.h"
#include "platform/regfile/file_registry.h"
#include "platform/regfile/reg_tree.h"

namespace {

namespace fs = std::filesystem;

// With 50 apps and every third one installed (indices 0, 3, …, 48), 17 rows are installed; main
// checks this as (50 + 2) / 3 = 17 before it times anything.
constexpr int catalogue_apps = 50;
// Split by i % 3 over 0..1999, this gives 667 entries under the user key, 667 under the machine
// key and 666 under the WOW6432Node key.
constexpr int uninstall_entries = 2000;

// The view asks the application handle for the running version only.
class VersionOnlyApp : public velm::App {
public:
    std::string version() const override { return "1.3.0"; }
    std::string identifier() const override { return "app.quor.velm"; }
    std::optional<velm::RgbaImage> default_window_icon() const override { return std::nullopt; }
    std::span<const std::uint8_t> toast_icon_png() const override { return {}; }
    void emit(const std::string&, const std::string&) override {}
    velm::Status open_url_with_default(const std::string&) override { return {}; }
    velm::Status open_file_with_default(const std::string&) override { return {}; }
    void post_to_main(std::function<void()>) override {}
    // Any call handed here runs at once on the caller's thread, so nothing is left queued outside
    // the timed loop.
    void run_on_main(const std::function<void()>& call) override { call(); }
    std::shared_ptr<velm::Window> find_window(const std::string&) override { return nullptr; }
    velm::Status create_window(const velm::WindowSpec&) override { return {}; }
    velm::Result<std::shared_ptr<velm::Menu>> create_menu() override { return velm::fail("unused"); }
    velm::Result<std::shared_ptr<velm::MenuItem>> create_text_item(const std::string&, const std::string&, bool,
                                                                   const std::optional<std::string>&) override {
        return velm::fail("unused");
    }
    velm::Result<std::shared_ptr<velm::MenuItem>> create_separator() override { return velm::fail("unused"); }
    velm::Status append_to_menu(velm::Menu&, std::shared_ptr<velm::MenuItem>) override { return {}; }
    velm::Result<std::shared_ptr<velm::TrayIcon>> create_tray_icon(velm::TrayIconSpec) override {
        return velm::fail("unused");
    }
    std::shared_ptr<velm::TrayIcon> find_tray_icon(const std::string&) override { return nullptr; }
    void remove_tray_icon(const std::string&) override {}
    velm::Status show_notification(velm::NotificationSpec) override { return {}; }
    void request_exit(std::optional<int>) override {}
};

// The folder holds both registry files and is removed at the end of main. The registry reads its
// files from there, and the catalogue is the fetch result that each view is built from.
struct Fixture {
    fs::path folder;
    std::shared_ptr<velm::regfile::FileRegistry> registry;
    velm::FetchResult catalogue;
};

// Builds one .reg section named App-N_is1 under the given key. The values vary with i; for i = 20,
// DisplayVersion is 20 % 9 . 20 % 17 . 20 % 5 = "2.3.0", and EstimatedSize is dword 00000400
// because i is even.
std::string uninstall_section(const std::string& root_and_key, int i, const std::string& display_name) {
    const std::string n = std::to_string(i);
    // The C++ literal puts two backslashes in the text, because a .reg string value writes one
    // backslash as two.
    std::string folder = "C:\\\\Program Files\\\\Vendor " + n + "\\\\App";
    return "[" + root_and_key + "\\App-" + n + "_is1]\n" + "\"DisplayName\"=\"" + display_name + "\"\n" +
           "\"DisplayVersion\"=\"" + std::to_string(i % 9) + "." + std::to_string(i % 17) + "." +
           std::to_string(i % 5) + "\"\n" + "\"Publisher\"=\"Vendor " + n + "\"\n" + "\"DisplayIcon\"=\"\\\"" + folder +
           "\\\\app.exe\\\",0\"\n" + "\"UninstallString\"=\"\\\"" + folder + "\\\\unins000.exe\\\" /SILENT\"\n" +
           "\"InstallLocation\"=\"" + folder + "\"\n" + "\"EstimatedSize\"=dword:0000" + (i % 2 ? "1a2b" : "0400") +
           "\n" + "\"NoModify\"=dword:00000001\n\n";
}

// The registry of a well-used machine: 2,000 entries spread over the three
// Uninstall keys, names mostly ASCII and some beyond it, and other keys
// around them. Every third catalogue app is installed, under one of the keys.
Fixture make_fixture() {
    Fixture fixture;
    // mkdtemp fills in the XXXXXX in place and creates the folder. On failure nothing can be
    // measured, so the run aborts.
    std::string pattern = (fs::temp_directory_path() / "velm-bench-registry-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fixture.folder = pattern;
    const std::string user_key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string machine_key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string wow_key =
        "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // Both files begin with the .reg header line; the machine file starts as a copy of it.
    std::string user = "Windows Registry Editor Version 5.00\n\n";
    std::string machine = user;
    // 200 unrelated keys in each file, so a lookup must also read past keys it doesn't want.
    for (int i = 0; i < 200; ++i) {
        user +=
            "[HKEY_CURRENT_USER\\Software\\Vendor " + std::to_string(i) + "\\Settings]\n\"Window\"=hex:01,02,03,04\n\n";
        machine += "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.ext" + std::to_string(i) + "]\n@=\"file" +
                   std::to_string(i) + "\"\n\n";
    }
    for (int i = 0; i < uninstall_entries; ++i) {
        // Every tenth entry gets a name beyond ASCII.
        std::string name = (i % 10 == 0 ? "Édition Ωmega " : "Vendor Product ") + std::to_string(i);
        // For a catalogue app a, the entry i = 40a carries its uninstall name when a % 3 == 0.
        // Because 40 leaves 1 when divided by 3, i % 3 equals a % 3, so all 17 installed entries
        // land in the HKEY_CURRENT_USER file.
        if (i % 40 == 0 && i / 40 < catalogue_apps && (i / 40) % 3 == 0)
            name = "quor App " + std::to_string(i / 40) + " Suite";
        if (i % 3 == 0) user += uninstall_section(user_key, i, name);
        else if (i % 3 == 1) machine += uninstall_section(machine_key, i, name);
        else machine += uninstall_section(wow_key, i, name);
    }
    velm::regfile::RegistryFolders folders{fixture.folder / "registry", fixture.folder / "autostart"};
    // Both files must be in place before the registry is made; a failed write aborts the run.
    if (!velm::regfile::replace_file_atomically(folders.registry / "HKEY_CURRENT_USER.reg", user).ok() ||
        !velm::regfile::replace_file_atomically(folders.registry / "HKEY_LOCAL_MACHINE.reg", machine).ok())
        std::abort();
    fixture.registry = std::make_shared<velm::regfile::FileRegistry>(folders);

    // Each app's uninstallName "quor App a Suite" matches an entry only for a % 3 == 0; for the
    // other 33 apps no entry carries that name.
    velm::Catalog catalog;
    for (int a = 0; a < catalogue_apps; ++a) {
        velm::AppEntry entry;
        entry.id = "app-" + std::to_string(a);
        entry.name = "quor App " + std::to_string(a);
        entry.release.versionName = "5.0.0";
        entry.release.uninstallName = "quor App " + std::to_string(a) + " Suite";
        catalog.apps.push_back(entry);
    }
    fixture.catalogue.catalog = std::move(catalog);
    return fixture;
}

// Built once, on the first call. main makes that call before the benchmarks run, so writing the
// files is never timed. The later calls reach the same folder to remove it.
Fixture& fixture() {
    static Fixture instance = make_fixture();
    return instance;
}

// The floor: what the lookups of one view must read and parse at the least.
void FloorReadAndParse(benchmark::State& state) {
    // The registry is shared across iterations, like the one the view reads.
    const auto& registry = *fixture().registry;
    for (auto _ : state) {
        for (int a = 0; a < catalogue_apps; ++a) {
            // Two files per app gives 100 reads and parses for each iteration: 50 of each file.
            for (auto root : {velm::RegistryRoot::CurrentUser, velm::RegistryRoot::LocalMachine}) {
                auto text = velm::regfile::read_whole_file(registry.file_of(root));
                // The root's hive name goes with the text, so each file is parsed as the tree
                // under its own root.
                auto tree = velm::regfile::parse_reg_tree(text.value(), root == velm::RegistryRoot::CurrentUser
                                                                            ? "HKEY_CURRENT_USER"
                                                                            : "HKEY_LOCAL_MACHINE");
                benchmark::DoNotOptimize(tree);
            }
        }
    }
}

// One full view per iteration over the same fixture that the floor reads.
void BuildCatalogView(benchmark::State& state) {
    VersionOnlyApp app;
    for (auto _ : state) {
        velm::CatalogView view = velm::build_catalog_view(app, *fixture().registry, fixture().catalogue);
        benchmark::DoNotOptimize(view);
    }
}

// With 9 repetitions, the median aggregate is the fifth of the sorted times.
BENCHMARK(FloorReadAndParse)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BuildCatalogView)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the median times of each benchmark while passing every run on to the normal console
// output.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Prints the counters in columns, as a table.
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    // Milliseconds. CPU time is what the ratio compares: both sides run on
    // one thread, and it holds steady when the machine is busy with others.
    std::map<std::string, double> cpu_medians;
    // Real-time medians, kept only to print beside the CPU-time medians.
    std::map<std::string, double> real_medians;

    // Of the aggregate rows, only "median" is kept, keyed by function name. The adjusted times
    // come in the benchmark's unit, milliseconds here.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name != "median") continue;
            cpu_medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            real_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any flag the library doesn't know ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    VersionOnlyApp app;
    // The view is built once, untimed, to prove that the generated files give the expected rows
    // before any timing is trusted.
    auto view = velm::build_catalog_view(app, *fixture().registry, fixture().catalogue);
    int installed = 0;
    for (const auto& row : view.rows) installed += row.installed ? 1 : 0;
    // A mismatch means the fixture doesn't produce the expected view. The folder is removed here,
    // because the removal after the benchmarks is never reached on this path.
    if (view.rows.size() != catalogue_apps || installed != (catalogue_apps + 2) / 3) {
        std::cerr << "the generated registry does not give the expected view (" << installed << " installed)\n";
        fs::remove_all(fixture().folder);
        return 1;
    }
    std::cout << "registry: " << uninstall_entries << " Uninstall entries, " << catalogue_apps << " apps, " << installed
              << " installed" << std::endl;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The folder is removed after Shutdown; no benchmark reads the files after that.
    fs::remove_all(fixture().folder);

    const auto floor = reporter.cpu_medians.find("FloorReadAndParse");
    const auto ours = reporter.cpu_medians.find("BuildCatalogView");
    // A filter that skipped either benchmark, or a zero floor, leaves no ratio to print, so the
    // run ends with status 0.
    if (floor == reporter.cpu_medians.end() || ours == reporter.cpu_medians.end() || floor->second <= 0) return 0;
    // For example, a 12 ms view over a 10 ms floor gives 1.20, which is within the goal of 1.50.
    const double ratio = ours->second / floor->second;
    std::cout << std::fixed << std::setprecision(2) << "one view: " << ours->second << " ms CPU, "
              << reporter.real_medians["BuildCatalogView"] << " ms real; floor (50 reads and parses of the "
              << "registry files): " << floor->second << " ms CPU, " << reporter.real_medians["FloorReadAndParse"]
              << " ms real" << std::endl;
    // std::fixed stays set from the line before, so the ratio prints with exactly three decimals.
    std::cout << std::setprecision(3) << "ratio build_catalog_view / floor (CPU-time medians): " << ratio
              << " (goal: at most 1.50, " << (ratio <= 1.50 ? "met" : "missed") << ")" << std::endl;
    return 0;
}
