#pragma once

// The channel between a web view's page and the shell. Every page gets one
// injected script (a user script added at document start, never an inline
// script) that defines window.__VELM__ = { invoke, listen }. Calls travel as
// script messages with a reply; events go to the page by calling into the
// injected script. Main thread only.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/linux/web_engine.h"

namespace velm::gtk_host {

// Adds the injected script and the message channel to a view's own content
// manager. A message's text is handed on only while the view shows a page
// whose address starts with `page_origin` followed by "/".
void install_page_channel(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& page_origin,
                          std::function<void(std::function<void()>)> post_to_main, PageMessageReceiver receiver);

// Hands an event with a JSON payload to the listeners of one view's page;
// dropped when it has none.
void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload);

}  // namespace velm::gtk_host
