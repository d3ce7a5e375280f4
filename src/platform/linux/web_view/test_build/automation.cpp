// The test build's automation: WebDriver sessions (WebKitWebDriver starts the
// program and drives its first window) and scripts run in a page.

#include "platform/linux/web_view/automation.h"

#include <utility>

#include "platform/linux/web_view/engine_fault.h"

namespace velm::gtk_host {

namespace {

// Carries the callback through the async call as heap user data; on_script_done deletes it.
struct ScriptRun {
    ScriptDone done;
};

// A null value means failure and passes the GError's message on; otherwise undefined becomes
// "null" and any other value is rendered as compact JSON (indent 0), staying "null" when it cannot
// be converted.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<ScriptRun*>(data);
    try {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
            run->done(false, error ? error->message : "the script failed");
            if (error) g_error_free(error);
        } else {
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                gchar* text = jsc_value_to_json(value, 0);
                if (text) json = text;
                g_free(text);
            }
            g_object_unref(value);
            run->done(true, std::move(json));
        }
    } catch (...) {
        end_engine_on_fault("a script run");
    }
    // Deleted only after done has run; the fault path aborts before reaching here.
    delete run;
}

// view_for_session points at a function the caller keeps alive for as long as the context.
struct SessionSource {
    std::string product_name;
    const std::function<GtkWidget*()>* view_for_session;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    try {
        const auto* source = static_cast<const SessionSource*>(data);
        // An empty function, or one giving no view, answers null and the session fails.
        GtkWidget* view = *source->view_for_session ? (*source->view_for_session)() : nullptr;
        return view ? WEBKIT_WEB_VIEW(view) : nullptr;
    } catch (...) {
        end_engine_on_fault("the automation session");
    }
}

// Sets the product name the session reports and connects the view request with the same data,
// which the context's closure owns.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    try {
        const auto* source = static_cast<const SessionSource*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, source->product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    } catch (...) {
        end_engine_on_fault("the automation session");
    }
}

}  // namespace

bool allow_automation_sessions(WebKitWebContext* context, const std::string& product_name,
                               const std::function<GtkWidget*()>* view_for_session) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // Lives as long as the context.
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(on_automation_started),
        new SessionSource{product_name, view_for_session},
        [](gpointer data, GClosure*) { delete static_cast<SessionSource*>(data); }, GConnectFlags(0));
    // This build always answers true.
    return true;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool automated) {
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                     "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // Only automated views get the close handler.
    if (view != nullptr && automated) {
        // WebDriver ends its session by closing the page: the window goes with it.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                             // For a view not yet placed in a window the toplevel is the view
                             // itself, no GtkWindow, so nothing is destroyed.
                             GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(closing));
                             if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
                         }),
                         nullptr);
    }
    return view;
}

void run_page_script(WebKitWebView* view, const std::string& body, ScriptDone done) {
    // The body runs as a function with no arguments; the new ScriptRun is freed in on_script_done.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, new ScriptRun{std::move(done)});
}

}  // namespace velm::gtk_host
