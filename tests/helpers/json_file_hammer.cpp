// A second copy of the program's writers for the cross-process tests: saves
// prefs.json (whole records and read-change-writes) and apps.json in turn,
// in the data folder it is given, and checks after every step that
// each file reads back whole. Exits 0 when every save succeeded and every
// read was whole; otherwise prints what went wrong and exits 1.
//
// Usage: velm_json_file_hammer <data folder> <tag> <rounds>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/catalog_fetch.h"
#include "catalog/data_dir.h"
#include "catalog/prefs.h"

namespace {

using namespace velm;

int failures = 0;
std::filesystem::path folder;

void report(const std::string& what) {
    if (++failures <= 5) std::fprintf(stderr, "%s\n", what.c_str());
}

// Every record written here and by the test has notify on and two entries.
void check_prefs_file() {
    auto bytes = read_json_file(prefs_path(folder), max_prefs_size);
    if (!bytes) return report("prefs.json unreadable: " + bytes.error());
    const Prefs prefs = prefs_from_text(*bytes);
    if (!prefs.notify || prefs.announced.size() != 2 || prefs_to_text(prefs) != *bytes)
        report("prefs.json not whole: " + *bytes);
}

// Each writer's list is one letter repeated; a mix of two would show.
void check_app_list_file(std::size_t round) {
    auto bytes = read_json_file(catalog_cache_path(folder), max_app_list_size);
    if (!bytes) return report("apps.json unreadable: " + bytes.error());
    if (bytes->size() < 1000 || bytes->find_first_not_of(bytes->front()) != std::string::npos)
        report("apps.json not whole in round " + std::to_string(round));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    folder = argv[1];
    const std::string tag = argv[2];
    const int rounds = std::atoi(argv[3]);
    const std::string list(1000 + tag.size() * 7, tag.front());
    for (int i = 0; i < rounds; ++i) {
        const std::string round = std::to_string(i);
        Status saved = i % 2 == 0 ? save_prefs(folder, {true, {tag, round}}) : update_prefs(folder, [&](Prefs& prefs) {
            prefs.announced = {tag, round};
        });
        if (!saved) report("save " + round + " failed: " + saved.error());
        check_prefs_file();

        // The cache's own steps: its lock around the atomic write.
        auto lock = lock_json_file(catalog_cache_path(folder));
        if (!lock) {
            report("lock failed: " + lock.error());
        } else if (Status written = write_json_atomically(catalog_cache_path(folder), list); !written) {
            report("apps.json save " + round + " failed: " + written.error());
        }
        check_app_list_file(static_cast<std::size_t>(i));
    }
    if (failures > 0) std::fprintf(stderr, "%s: %d failures\n", tag.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
