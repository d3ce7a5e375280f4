#pragma once

// The user's preferences, prefs.json in the data folder. Every routine may be
// called from any thread; writers serialise on the file's lock (lock_json_file),
// which also holds between two copies of the program.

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

// A longer prefs.json is unreadable. A file of ours stays far below it: the
// entries of "announced" are keys of apps in the app list (at most 1 MiB).
inline constexpr std::size_t max_prefs_size = 4 * 1024 * 1024;

// prefs.json in the data folder that start-up worked out.
std::filesystem::path prefs_path(const std::filesystem::path& data_dir);

// Never fails: any fault gives the default record. Takes no lock: a write
// replaces the file by rename, so a reader sees the old or the new file whole.
Prefs load_prefs(const std::filesystem::path& data_dir);
// Writes the whole record, replacing whatever is there. A caller that read the
// record earlier and changes one field should use update_prefs instead.
[[nodiscard]] Status save_prefs(const std::filesystem::path& data_dir, const Prefs& prefs);

// The exact bytes of prefs.json for a record (a text that is not UTF-8 is
// written with U+FFFD in place of its bad bytes), and the lenient reader of them.
std::string prefs_to_text(const Prefs& prefs);
Prefs prefs_from_text(std::string_view text);

// Reads, changes and writes prefs.json under the file's lock, so a concurrent
// read-change-write (of this process or another) can never undo this change (or this one that): the update
// check changes only `announced`, set_notify only `notify`. `change` runs under
// the lock and must not save prefs itself.
[[nodiscard]] Status update_prefs(const std::filesystem::path& data_dir, const std::function<void(Prefs&)>& change);

}  // namespace velm
