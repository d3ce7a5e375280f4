#include "platform/linux/page_messages.h"

#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace velm::linux_shell {

namespace {

class EnvelopeSink final : public PageAnswerSink {
public:
    explicit EnvelopeSink(std::shared_ptr<PageReply> reply) : reply_(std::move(reply)) {}
    void deliver(PageAnswer answer) override { reply_->send(answer_envelope_text(std::move(answer))); }

private:
    std::shared_ptr<PageReply> reply_;
};

}  // namespace

void receive_page_message(PageMessage message, const std::string& window_label, const PageCallReceiver& receiver) {
    std::optional<nlohmann::json> parsed;
    if (message.text) parsed = nlohmann::json::parse(*message.text, nullptr, false);
    const nlohmann::json* command = nullptr;
    const nlohmann::json* args = nullptr;
    if (parsed && parsed->is_object()) {
        auto found_command = parsed->find("cmd");
        if (found_command != parsed->end() && found_command->is_string()) command = &*found_command;
        auto found_args = parsed->find("args");
        if (found_args != parsed->end()) args = &*found_args;
    }
    std::string name = command ? command->get<std::string>() : std::string();
    CommandResponder responder(name, std::make_shared<EnvelopeSink>(std::move(message.reply)));
    if (command == nullptr || (args != nullptr && !args->is_object())) {
        responder.reject(malformed_call_text());
        return;
    }
    receiver(PageCall{std::move(name), args ? *args : nlohmann::json::object(), responder, window_label});
}

}  // namespace velm::linux_shell
