// The shipped module's stand-in for the test build's automation: no WebDriver
// session, no script run in a page.

#include "platform/linux/web_view/automation.h"

namespace velm::gtk_host {

bool allow_automation_sessions(WebKitWebContext*, const std::string&, const std::function<GtkWidget*()>*) {
    return false;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool) {
    return WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
}

void run_page_script(WebKitWebView*, const std::string&, ScriptDone done) {
    done(false, "This build runs no scripts in the page.");
}

}  // namespace velm::gtk_host
