#pragma once

// The user's preferences, prefs.json in the data folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velm {

struct Prefs {
    bool notify = false;
    std::vector<std::string> announced;

    bool operator==(const Prefs&) const = default;
};

std::filesystem::path prefs_path();

// Never fails: any fault gives the default record.
Prefs load_prefs();
Status save_prefs(const Prefs& prefs);

// The exact bytes of prefs.json for a record, and the lenient reader of them.
std::string prefs_to_text(const Prefs& prefs);
Prefs prefs_from_text(std::string_view text);

// Reads, changes and writes prefs.json under the file's lock, so a concurrent
// read-change-write can never undo this change (or this one that).
Status update_prefs(const std::function<void(Prefs&)>& change);

}  // namespace velm
