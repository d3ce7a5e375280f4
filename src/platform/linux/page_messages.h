#pragma once

// What the shell makes of a message from a page: a call for the program, or
// the shell's own error when the message is not one. Main thread only.

#include <functional>
#include <string>

#include "platform/linux/web_engine.h"
#include "platform/page_call.h"

namespace velm::gtk_host {

using PageCallReceiver = std::function<void(PageCall call)>;

// A call is {"cmd": <string>, "args": <object, or absent>}, within the bounds
// of read_page_message; its answer goes back through the message's reply as
// one JSON envelope.
void receive_page_message(PageMessage message, const std::string& window_label, const PageCallReceiver& receiver);

}  // namespace velm::gtk_host
