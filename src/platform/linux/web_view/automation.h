#pragma once

// What the test build's engine adds: WebDriver sessions that drive its views,
// and scripts run in a page. The test build's module links
// test_build/automation.cpp; the shipped module links shipped/no_automation.cpp,
// which holds none of it.
//
// Threading: main thread only.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace velm::gtk_host {

using ScriptDone = std::function<void(bool ok, std::string text)>;

// Lets WebDriver sessions drive the context's views: each session gets the view
// that view_for_session gives (none: the session fails). It must outlive the
// context. False when this module cannot be driven.
bool allow_automation_sessions(WebKitWebContext* context, const std::string& product_name,
                               const std::function<GtkWidget*()>* view_for_session);

// A new view of the context, one that a WebDriver session may drive when `automated`.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool automated);

// Runs a function body in the view's page; `done` gets true and the value as
// JSON ("null" for none), or false and the error.
void run_page_script(WebKitWebView* view, const std::string& body, ScriptDone done);

}  // namespace velm::gtk_host
