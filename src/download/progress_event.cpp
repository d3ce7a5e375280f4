#include "download/progress_event.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace velm {

std::string_view stage_name(ProgressStage stage) {
    switch (stage) {
        case ProgressStage::Downloading: return "downloading";
        case ProgressStage::Launching: return "launching";
        case ProgressStage::Waiting: return "waiting";
        case ProgressStage::Cancelled: return "cancelled";
        case ProgressStage::Failed: return "failed";
        case ProgressStage::Uninstalling: return "uninstalling";
    }
    return "failed";
}

std::string progress_event_json(const ProgressEvent& event) {
    nlohmann::ordered_json payload;
    payload["id"] = event.id;
    payload["stage"] = stage_name(event.stage);
    payload["done"] = event.done;
    payload["total"] = event.total;
    payload["message"] = event.message ? nlohmann::ordered_json(*event.message) : nlohmann::ordered_json(nullptr);
    // Bytes that are not UTF-8 (an OS or client text in another encoding)
    // are written as U+FFFD, as in the answers: the last event of an install
    // must always reach the page.
    return json_text(payload);
}

// Progress events are advisory: the facility drops what it cannot deliver.
void emit_progress(App& app, std::string_view id, ProgressStage stage, std::uint64_t done, std::uint64_t total,
                   std::optional<std::string> message) {
    app.emit(std::string(progress_event_name),
             progress_event_json(ProgressEvent{std::string(id), stage, done, total, std::move(message)}));
}

}  // namespace velm
