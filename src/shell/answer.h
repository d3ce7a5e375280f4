#pragma once

// The three forms in which every command answers the page: null for a success
// that carries nothing, a JSON value for a success that carries a record, or a
// failure text that the page's call fails with, unchanged.

#include <cassert>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/page_call.h"

namespace velm {

class Answer {
public:
    [[nodiscard]] static Answer null() { return Answer(nlohmann::ordered_json(nullptr), false); }
    [[nodiscard]] static Answer value(nlohmann::ordered_json value) { return Answer(std::move(value), false); }
    [[nodiscard]] static Answer error(std::string text) { return Answer(nlohmann::ordered_json(std::move(text)), true); }

    // A Status: null, or its failure text.
    [[nodiscard]] static Answer from(const Status& status) {
        return status ? null() : error(status.error());
    }

    bool is_error() const { return is_error_; }
    // The value (null included), or the failure text as a JSON string.
    const nlohmann::ordered_json& json() const& { return json_; }
    nlohmann::ordered_json json() && { return std::move(json_); }
    // The failure text; only for an error.
    const std::string& error_text() const {
        assert(is_error_);
        return json_.get_ref<const std::string&>();
    }

    bool operator==(const Answer&) const = default;

private:
    Answer(nlohmann::ordered_json json, bool is_error) : json_(std::move(json)), is_error_(is_error) {}
    nlohmann::ordered_json json_;
    bool is_error_;
};

// Gives `answer` to the call's page: null and values resolve, errors reject.
inline void send_answer(const CommandResponder& responder, Answer answer) {
    if (answer.is_error()) responder.reject(answer.error_text());
    else responder.resolve(std::move(answer).json());
}

}  // namespace velm
