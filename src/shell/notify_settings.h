#pragma once

// What the page's settings panel shows: whether update notifications are on.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace velm {

struct NotifySettings {
    bool notify = false;

    bool operator==(const NotifySettings&) const = default;
};

// Read from prefs.json; a missing or unreadable file reads as off. Never fails,
// writes nothing.
[[nodiscard]] NotifySettings get_settings(const std::filesystem::path& data_dir);

// {"notify":true} or {"notify":false}.
[[nodiscard]] nlohmann::json notify_settings_json(const NotifySettings& settings);

}  // namespace velm
