#pragma once

// One call from the page to the backend: a command name, its JSON arguments and
// the channel that answers it. The shell makes these; the program's command
// handler reads them and answers through the responder.
//
// Threading: a PageCall is handed to the command handler on the main thread.
// Its responder may be copied to any thread and answered from there; the shell
// carries the answer to the page on the main thread.

#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velm {

// What the page finally receives, in one of three forms: null for a success
// that carries nothing, a JSON value for a success that carries a record, or
// a failure text that the page's call rejects with, unchanged.
class PageAnswer {
public:
    [[nodiscard]] static PageAnswer null() { return PageAnswer(nlohmann::ordered_json(nullptr), false); }
    // Members keep the order they were written in.
    [[nodiscard]] static PageAnswer value(nlohmann::ordered_json value) { return PageAnswer(std::move(value), false); }
    [[nodiscard]] static PageAnswer error(std::string text) {
        return PageAnswer(nlohmann::ordered_json(std::move(text)), true);
    }
    // A Status: null, or its failure text.
    [[nodiscard]] static PageAnswer from(const Status& status) { return status ? null() : error(status.error()); }

    bool is_error() const { return is_error_; }
    // The value (null included), or the failure text as a JSON string.
    const nlohmann::ordered_json& json() const& { return json_; }
    nlohmann::ordered_json json() && { return std::move(json_); }
    // The failure text; only for an error.
    const std::string& error_text() const {
        assert(is_error_);
        return json_.get_ref<const std::string&>();
    }

    bool operator==(const PageAnswer&) const = default;

private:
    PageAnswer(nlohmann::ordered_json json, bool is_error) : json_(std::move(json)), is_error_(is_error) {}
    nlohmann::ordered_json json_;
    bool is_error_;
};

// The one JSON text in which the bridge hands an answer to the page:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}, compact, members in
// the order they were written. Bytes that are not UTF-8 (which no answer
// should carry) become U+FFFD rather than losing the answer.
std::string answer_envelope_text(PageAnswer answer);

// Where the shell delivers an answer. Called once per call, on any thread.
class PageAnswerSink {
public:
    virtual ~PageAnswerSink() = default;
    virtual void deliver(PageAnswer answer) = 0;
};

// The answer channel of one call. Copies share one channel. The first answer
// wins and later ones are dropped, so a call is answered exactly once; when the
// last copy goes away unanswered, the page gets the shell's own error text
// instead of waiting for ever.
class CommandResponder {
public:
    CommandResponder(std::string command, std::shared_ptr<PageAnswerSink> sink);

    void send(PageAnswer answer) const;
    void resolve(nlohmann::ordered_json value) const;  // null for a success that carries nothing
    void reject(std::string error_text) const;

    // True once an answer was given through any copy.
    bool answered() const;

private:
    struct Channel {
        Channel(std::string command, std::shared_ptr<PageAnswerSink> sink);
        ~Channel();
        bool deliver_once(PageAnswer answer);

        std::string command;
        std::shared_ptr<PageAnswerSink> sink;
        mutable std::mutex mutex;
        bool answered = false;
    };
    std::shared_ptr<Channel> channel_;
};

struct PageCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // always an object
    CommandResponder responder;
    std::string window_label;  // the window whose page made the call
};

// The shell's own error texts for calls the program does not take.
std::string unknown_command_text(std::string_view command);
std::string malformed_call_text();
std::string unanswered_call_text(std::string_view command);

// Page arguments, read by key; other keys are ignored. A missing argument or
// one of another JSON type answers the shell's own error text.
[[nodiscard]] Result<std::string> string_argument(const PageCall& call, std::string_view key);
[[nodiscard]] Result<bool> bool_argument(const PageCall& call, std::string_view key);

}  // namespace velm
