#pragma once

// Page calls for command tests: a call whose answers are recorded, and a way
// to wait (with a generous deadline, never as a timing check) for the answer
// of a call that a job thread gives.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/page_call.h"

namespace velm::testing {

class AnswerRecorder : public PageAnswerSink {
public:
    void deliver(PageAnswer answer) override;

    std::vector<PageAnswer> answers() const;
    // The first answer, waiting for it up to `deadline`; nothing when none came.
    std::optional<PageAnswer> wait(std::chrono::seconds deadline = std::chrono::seconds(60)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PageAnswer> answers_;
};

struct RecordedCall {
    std::shared_ptr<AnswerRecorder> recorder;
    PageCall call;

    // "value <compact JSON>" or "error <text>", or "none" when no answer came in time.
    std::string wait_for_answer(std::chrono::seconds deadline = std::chrono::seconds(60)) const;
};

RecordedCall make_call(std::string command, nlohmann::json args = nlohmann::json::object());

std::string describe(const PageAnswer& answer);

}  // namespace velm::testing
