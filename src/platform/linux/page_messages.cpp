/*
 * Turns one engine message into a call for the program. read_page_message parses the message text,
 * and an EnvelopeSink wraps the message's reply, so every answer goes back as one envelope text. A
 * message with no text, or one that cannot be read, is rejected with the malformed-call text and
 * never reaches the receiver.
 */
#include "platform/linux/page_messages.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/page_message_text.h"

namespace velm::gtk_host {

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
    std::optional<PageMessageCall> call;
    if (message.text) call = read_page_message(*message.text);
    // Made before the check, so a rejected message is still answered, under an empty command name.
    CommandResponder responder(call ? call->command : std::string(),
                               std::make_shared<EnvelopeSink>(std::move(message.reply)));
    if (!call) {
        responder.reject(malformed_call_text());
        return;
    }
    receiver(PageCall{std::move(call->command), std::move(call->args), responder, window_label});
}

}  // namespace velm::gtk_host
