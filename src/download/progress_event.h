#pragma once

// The event "velm://progress" that tells every page how an install is going
// (and that an uninstaller was started).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"

namespace velm {

inline constexpr std::string_view progress_event_name = "velm://progress";

enum class ProgressStage { Downloading, Launching, Waiting, Cancelled, Failed, Uninstalling };

// "downloading", "launching", "waiting", "cancelled", "failed", "uninstalling".
[[nodiscard]] std::string_view stage_name(ProgressStage stage);

struct ProgressEvent {
    std::string id;
    ProgressStage stage = ProgressStage::Downloading;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> message;  // the failure text for Failed; none otherwise

    bool operator==(const ProgressEvent&) const = default;
};

// The payload: one compact JSON object, keys id, stage, done, total, message
// in this order, no white space, message null when absent. Bytes that are not
// UTF-8 are written as U+FFFD.
[[nodiscard]] std::string progress_event_json(const ProgressEvent& event);

// Sends the event to every page. Never fails, never blocks on the page: an
// event that the page can't take is dropped.
// Callable from any thread; callers hold no lock of the program's.
void emit_progress(App& app, std::string_view id, ProgressStage stage, std::uint64_t done, std::uint64_t total,
                   std::optional<std::string> message);

}  // namespace velm
