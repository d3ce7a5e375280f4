#include "platform/regfile/reg_document.h"

#include <algorithm>

#include "platform/regfile/reg_text.h"

namespace velm::regfile {
namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

RegDocument::RegDocument(std::string_view text, std::string_view root_name) : root_name_(root_name) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (is_blank(text) && text.find('\n') == std::string_view::npos) {
        lines_.push_back({std::string(format_header_line), Line::Kind::Other, std::nullopt, {}, false});
        return;
    }
    bool in_readable_section = false;
    for_each_logical_line(text, [&](std::string_view content, std::string_view raw) {
        Line line;
        line.text = std::string(raw);
        // The line keeps its own ending byte for byte, so a file reads the
        // same after a write, to the last carriage return. Only the file's
        // last line can end in a lone "\r" or in nothing.
        std::size_t end = static_cast<std::size_t>(raw.data() - text.data()) + raw.size();
        if (text.substr(end, 2) == "\r\n") line.ending = "\r\n";
        else if (text.substr(end, 1) == "\n") line.ending = "\n";
        else line.ending = std::string(text.substr(end, 1));
        if (looks_like_header(content)) {
            line.kind = Line::Kind::Header;
            auto header = parse_key_header(content, root_name_);
            in_readable_section = header && !header->deletes;
            if (in_readable_section) line.header_path = std::move(header->path);
            // "[-Key]" deletes the key and its subkeys as the lines before it
            // defined them: those sections no longer name a key, so a change
            // of that key goes into a section after the deletion.
            if (header && header->deletes && !header->path.empty())
                for (auto& earlier : lines_)
                    if (earlier.header_path && key_path_within(*earlier.header_path, header->path))
                        earlier.header_path.reset();
        } else if (in_readable_section) {
            if (auto value = parse_value_line(content)) {
                line.kind = Line::Kind::Value;
                line.value_name = std::move(value->name);
                line.value_present = value->value.has_value();
            }
        }
        lines_.push_back(std::move(line));
    });
    // New lines end as the file's first line does.
    if (!lines_.empty() && lines_.front().ending == "\r\n") new_line_ending_ = "\r\n";
}

RegDocument::Line RegDocument::new_line(Line line) const {
    line.ending = new_line_ending_;
    return line;
}

bool RegDocument::is_header_of(const Line& line, const std::vector<std::u16string>& path) const {
    return line.kind == Line::Kind::Header && line.header_path && key_paths_equal(*line.header_path, path);
}

std::vector<long> RegDocument::owning_headers() const {
    std::vector<long> owners(lines_.size(), -1);
    long current = -1;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Kind::Header) current = static_cast<long>(i);
        owners[i] = current;
    }
    return owners;
}

bool RegDocument::key_exists(const std::vector<std::u16string>& path) const {
    if (path.empty()) return true;
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
        return line.kind == Line::Kind::Header && line.header_path && key_path_within(*line.header_path, path);
    });
}

bool RegDocument::ensure_key(const std::vector<std::u16string>& path) {
    auto header = format_key_header(root_name_, path);
    if (!header) return false;
    if (key_exists(path)) return true;
    if (!lines_.empty() && !is_blank(lines_.back().text)) lines_.push_back(new_line({}));
    lines_.push_back(new_line({*header, Line::Kind::Header, path, {}, false}));
    return true;
}

std::optional<std::u16string> RegDocument::set_value(const std::vector<std::u16string>& path, std::u16string_view name,
                                                     const RegistryValue& value) {
    auto header = format_key_header(root_name_, path);
    if (!header) return std::nullopt;
    auto owners = owning_headers();
    std::vector<bool> replaced(lines_.size());
    std::u16string stored_name(name);
    bool seen = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        replaced[i] = owners[i] >= 0 && is_header_of(lines_[owners[i]], path) && lines_[i].kind == Line::Kind::Value &&
                      registry_names_equal(lines_[i].value_name, name);
        if (replaced[i] && !seen) {
            stored_name = lines_[i].value_name;
            seen = true;
        }
    }
    auto text = format_value_line(stored_name, value);
    if (!text) return std::nullopt;
    Line value_line = new_line({*text, Line::Kind::Value, std::nullopt, stored_name, true});
    std::vector<Line> kept;
    long last_section = -1;
    bool placed = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (replaced[i]) {
            // A value that is there already stays where it was written.
            if (!placed) {
                value_line.ending = lines_[i].ending;
                kept.push_back(std::move(value_line));
                placed = true;
            }
            continue;
        }
        if (is_header_of(lines_[i], path)) last_section = static_cast<long>(kept.size());
        kept.push_back(std::move(lines_[i]));
    }
    lines_ = std::move(kept);
    if (placed) return stored_name;
    if (last_section < 0) {
        if (!lines_.empty() && !is_blank(lines_.back().text)) lines_.push_back(new_line({}));
        lines_.push_back(new_line({*header, Line::Kind::Header, path, {}, false}));
        lines_.push_back(std::move(value_line));
        return stored_name;
    }
    // After the section's last line that is not blank, so the blank line
    // before the next section stays where it is.
    std::size_t insert_at = static_cast<std::size_t>(last_section) + 1;
    for (std::size_t i = insert_at; i < lines_.size() && lines_[i].kind != Line::Kind::Header; ++i)
        if (!is_blank(lines_[i].text)) insert_at = i + 1;
    lines_.insert(lines_.begin() + static_cast<long>(insert_at), std::move(value_line));
    return stored_name;
}

std::optional<std::u16string> RegDocument::delete_value(const std::vector<std::u16string>& path,
                                                        std::u16string_view name) {
    auto owners = owning_headers();
    std::vector<bool> matches(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i)
        matches[i] = owners[i] >= 0 && is_header_of(lines_[owners[i]], path) && lines_[i].kind == Line::Kind::Value &&
                     registry_names_equal(lines_[i].value_name, name);
    // Present exactly when a reader would see it: the last line for it wins.
    bool present = false;
    std::optional<std::u16string> stored_name;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!matches[i]) continue;
        present = lines_[i].value_present;
        if (!stored_name) stored_name = lines_[i].value_name;
    }
    if (!present) return std::nullopt;
    std::vector<Line> kept;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!matches[i]) kept.push_back(std::move(lines_[i]));
    lines_ = std::move(kept);
    return stored_name;
}

std::string RegDocument::text() const {
    std::string out;
    bool previous_continues = false;
    for (const auto& line : lines_) {
        std::string_view text = line.text;
        // A removed line may leave a line ending in "\" just before an
        // indented one, which a reader would join; unindented, it stays a
        // line of its own and reads as before (readers skip leading blanks).
        if (previous_continues) {
            std::size_t first = text.find_first_not_of(" \t");
            text.remove_prefix(first == std::string_view::npos ? text.size() : first);
        }
        out += text;
        // A last line without a line break gets one; a "\r" it ends in stays
        // part of it through a "\r\n" (a reader drops exactly one "\r"
        // before a break or at the end).
        if (line.ending.ends_with('\n')) out += line.ending;
        else if (text.ends_with('\r')) out += "\r\n";
        else out += new_line_ending_;
        std::size_t last = text.find_last_not_of(" \t");
        previous_continues = last != std::string_view::npos && text[last] == '\\';
    }
    return out;
}

}  // namespace velm::regfile
