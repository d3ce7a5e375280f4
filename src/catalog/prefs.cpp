#include "catalog/prefs.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "catalog/data_dir.h"
#include "catalog/json_huge_numbers.h"
#include "common/json_text.h"
#include "common/text.h"

namespace velm {
namespace {

// Reads prefs.json event by event: the two known members must have their
// types and occur once; every other member is skipped whatever it holds.
// Any deviation stops the reader, and the caller falls back to the defaults.
class PrefsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    Prefs prefs;

    bool null() override { return scalar(); }
    bool boolean(bool value) override {
        if (depth_ == 1 && member_ == Member::Notify) {
            prefs.notify = value;
            member_ = Member::None;
            return true;
        }
        return scalar();
    }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (depth_ == 2 && in_announced_) {
            prefs.announced.push_back(std::move(value));
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (depth_ == 0) return enter();
        if (!skippable()) return false;
        return enter();
    }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        if (name == "notify") return claim(seen_notify_, Member::Notify);
        if (name == "announced") return claim(seen_announced_, Member::Announced);
        member_ = Member::Other;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;
        if (depth_ == 1 && member_ == Member::Announced) {
            in_announced_ = true;
            member_ = Member::None;
            return enter();
        }
        if (!skippable()) return false;
        return enter();
    }
    bool end_array() override {
        if (depth_ == 2) in_announced_ = false;
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Member { None, Notify, Announced, Other };

    bool enter() {
        ++depth_;
        return true;
    }
    bool claim(bool& seen, Member member) {
        if (seen) return false;
        seen = true;
        member_ = member;
        return true;
    }
    // A value other than the expected one: fine inside a skipped member, fatal
    // as the value of a known member, as an element of "announced", or as the
    // whole document.
    bool skippable() const {
        if (depth_ == 0) return false;
        if (depth_ == 1) return member_ == Member::Other;
        if (depth_ == 2 && in_announced_) return false;
        return true;
    }
    bool scalar() { return skippable(); }

    int depth_ = 0;
    Member member_ = Member::None;
    bool in_announced_ = false;
    bool seen_notify_ = false;
    bool seen_announced_ = false;
};

// Runs `step` with the path of prefs.json under the file's lock. Without a data
// folder (start-up found no absolute base) nothing is written relative to the
// working folder.
Status with_prefs_locked(const std::filesystem::path& data_dir,
                         const std::function<Status(const std::filesystem::path&)>& step) {
    if (!data_dir.is_absolute()) return fail(std::string(no_data_dir_text));
    const std::filesystem::path path = prefs_path(data_dir);
    auto lock = lock_json_file(path);
    if (!lock) return failure_of(lock);
    return step(path);
}

Prefs read_prefs_at(const std::filesystem::path& path) {
    const Result<std::string> bytes = read_json_file(path, max_prefs_size);
    return bytes ? prefs_from_text(*bytes) : Prefs{};
}

}  // namespace

std::filesystem::path prefs_path(const std::filesystem::path& data_dir) { return data_dir / "prefs.json"; }

std::string prefs_to_text(const Prefs& prefs) {
    // Texts that are not UTF-8 would make the whole file unreadable, and so
    // reset every preference; json_text writes them as U+FFFD instead.
    const nlohmann::ordered_json document{{"notify", prefs.notify}, {"announced", prefs.announced}};
    return json_text(document, 2);
}

Prefs prefs_from_text(std::string_view text) {
    // The reader would skip a byte-order mark; a file that starts with one is refused.
    if (!is_valid_utf8(text) || starts_with(text, "\xEF\xBB\xBF")) return Prefs{};
    // The reader ends its input at a NUL byte and would ignore whatever follows.
    if (text.find('\0') != std::string_view::npos) return Prefs{};
    auto read = [](std::string_view json) -> std::optional<Prefs> {
        PrefsReader reader;
        // Strict: after the object only JSON white space may follow.
        if (!nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, /*strict=*/true))
            return std::nullopt;
        return std::move(reader.prefs);
    };
    if (auto prefs = read(text)) return std::move(*prefs);
    // A number beyond the double range is valid JSON that the reader refuses;
    // as a skipped member's value any number does, and as "notify" none does.
    if (auto replaced = with_huge_numbers_replaced(text))
        if (auto prefs = read(*replaced)) return std::move(*prefs);
    return Prefs{};
}

Prefs load_prefs(const std::filesystem::path& data_dir) {
    return data_dir.is_absolute() ? read_prefs_at(prefs_path(data_dir)) : Prefs{};
}

Status save_prefs(const std::filesystem::path& data_dir, const Prefs& prefs) {
    return with_prefs_locked(data_dir, [&](const std::filesystem::path& path) {
        return write_json_atomically(path, prefs_to_text(prefs));
    });
}

Status update_prefs(const std::filesystem::path& data_dir, const std::function<void(Prefs&)>& change) {
    return with_prefs_locked(data_dir, [&](const std::filesystem::path& path) {
        Prefs prefs = read_prefs_at(path);
        change(prefs);
        return write_json_atomically(path, prefs_to_text(prefs));
    });
}

}  // namespace velm
