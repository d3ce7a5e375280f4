/*
 * Records the answers given to a page call and lets a test block until the first one arrives.
 * deliver appends under the mutex and wakes waiters, and answers and wait read under that same
 * mutex. make_call gives each call a fresh recorder behind its CommandResponder, so a call's
 * answers land only in its own recorder.
 */
#include "support/answer_recorder.h"

namespace velm::testing {

void AnswerRecorder::deliver(PageAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
}

std::vector<PageAnswer> AnswerRecorder::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::optional<PageAnswer> AnswerRecorder::wait(std::chrono::seconds deadline) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. A timeout with nothing recorded gives
    // nullopt, and any answers after the first are left for answers() to show.
    if (!changed_.wait_for(lock, deadline, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
}

std::string RecordedCall::wait_for_answer(std::chrono::seconds deadline) const {
    std::optional<PageAnswer> answer = recorder->wait(deadline);
    return answer ? describe(*answer) : "none";
}

RecordedCall make_call(std::string command, nlohmann::json args) {
    auto recorder = std::make_shared<AnswerRecorder>();
    PageCall call{command, std::move(args), CommandResponder(command, recorder), "main"};
    return RecordedCall{std::move(recorder), std::move(call)};
}

std::string describe(const PageAnswer& answer) {
    return answer.is_error() ? "error " + answer.error_text() : "value " + answer.json().dump();
}

}  // namespace velm::testing
