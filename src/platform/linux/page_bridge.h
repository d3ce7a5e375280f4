#pragma once

// The bridge between a web view's page and the backend. Every page gets one
// injected script (a user script added at document start, never an inline
// script) that defines window.__VELM__ = { invoke, listen }. Calls travel as
// script messages with a reply; events go to the page by calling into the
// injected script. Main thread only.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/page_call.h"

namespace velm::linux_shell {

// Receives each well-formed call from the page, on the main thread. The
// receiver answers it through call.responder, now or later from any thread.
using PageCallReceiver = std::function<void(PageCall call)>;

// Adds the injected script and the message channel to a view's own content
// manager. Calls are taken only while the view shows a page whose address
// starts with `page_origin` followed by "/"; any other page gets the shell's error.
void install_page_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& page_origin,
                         const std::string& window_label, PageCallReceiver receiver);

// Hands an event with a JSON payload to the listeners of one view's page;
// dropped when it has none.
void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload);

}  // namespace velm::linux_shell
