/*
 * Gives each page call a single answer and supplies the shell's own error texts and argument
 * readers. Every CommandResponder copy shares one Channel. deliver_once sets the answered flag
 * under the mutex and calls the sink after releasing it, so only the first answer reaches the page
 * and later ones return false. When the last copy is dropped, the Channel's destructor sends the
 * unanswered-call error, which is discarded if an answer was already given.
 */
#include "platform/page_call.h"

#include <utility>

#include "common/json_text.h"

namespace velm {

CommandResponder::Channel::Channel(std::string command_name, std::shared_ptr<PageAnswerSink> answer_sink)
    : command(std::move(command_name)), sink(std::move(answer_sink)) {}

// This runs once the last responder copy is gone; after a real answer, deliver_once makes it a
// no-op.
CommandResponder::Channel::~Channel() {
    // Nobody answered: tell the page rather than leave its promise pending.
    deliver_once(PageAnswer::error(unanswered_call_text(command)));
}

bool CommandResponder::Channel::deliver_once(PageAnswer answer) {
    {
        std::lock_guard lock(mutex);
        if (answered) return false;
        answered = true;
    }
    // The sink runs outside the lock, so a slow delivery does not hold back a thread calling
    // answered().
    if (sink) sink->deliver(std::move(answer));
    return true;
}

CommandResponder::CommandResponder(std::string command, std::shared_ptr<PageAnswerSink> sink)
    : channel_(std::make_shared<Channel>(std::move(command), std::move(sink))) {}

void CommandResponder::send(PageAnswer answer) const { channel_->deliver_once(std::move(answer)); }

void CommandResponder::resolve(nlohmann::ordered_json value) const { send(PageAnswer::value(std::move(value))); }

void CommandResponder::reject(std::string error_text) const { send(PageAnswer::error(std::move(error_text))); }

bool CommandResponder::answered() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->answered;
}

std::string answer_envelope_text(PageAnswer answer) {
    const bool ok = !answer.is_error();
    // An error "x" becomes {"ok":false,"error":"x"}; a success with 5 becomes
    // {"ok":true,"value":5}, with "ok" first because the JSON is ordered.
    nlohmann::ordered_json envelope{{"ok", ok}, {ok ? "value" : "error", std::move(answer).json()}};
    return json_text(envelope);
}

std::string unknown_command_text(std::string_view command) {
    return "Unknown command \"" + std::string(command) + "\".";
}

std::string malformed_call_text() { return "The page sent a call the shell can't read."; }

std::string unanswered_call_text(std::string_view command) {
    return "The command \"" + std::string(command) + "\" ended without an answer.";
}

namespace {

std::string missing_argument_text(std::string_view command, std::string_view key) {
    return "The command \"" + std::string(command) + "\" needs the argument \"" + std::string(key) + "\".";
}

std::string wrong_type_text(std::string_view command, std::string_view key, std::string_view type) {
    return "The argument \"" + std::string(key) + "\" of the command \"" + std::string(command) + "\" must be " +
           std::string(type) + ".";
}

// Arguments that are not an object yield nullptr, just like a missing key, so both read as a
// missing argument.
const nlohmann::json* find_argument(const PageCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto found = call.args.find(std::string(key));
    return found == call.args.end() ? nullptr : &*found;
}

}  // namespace

Result<std::string> string_argument(const PageCall& call, std::string_view key) {
    const nlohmann::json* value = find_argument(call, key);
    if (value == nullptr) return fail(missing_argument_text(call.command, key));
    // With args {"name":5} and key "name", this fails with "must be a string" rather than
    // converting the number.
    if (!value->is_string()) return fail(wrong_type_text(call.command, key, "a string"));
    return value->get<std::string>();
}

Result<bool> bool_argument(const PageCall& call, std::string_view key) {
    const nlohmann::json* value = find_argument(call, key);
    if (value == nullptr) return fail(missing_argument_text(call.command, key));
    if (!value->is_boolean()) return fail(wrong_type_text(call.command, key, "true or false"));
    return value->get<bool>();
}

}  // namespace velm
