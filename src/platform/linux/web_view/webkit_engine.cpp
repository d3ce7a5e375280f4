// The web engine on WebKitGTK: the context, the views, what they may show,
// and the module's entry point.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

#include "common/error_line.h"
#include "platform/linux/web_engine.h"
#include "platform/linux/web_view/automation.h"
#include "platform/linux/web_view/engine_fault.h"
#include "platform/linux/web_view/page_channel.h"
#include "platform/linux/web_view/page_restarts.h"
#include "platform/linux/web_view/page_scheme.h"

namespace velm::gtk_host {

namespace {

constexpr const char* page_state_key = "velm-page-state";
constexpr std::string_view page_given_up_message =
    "the page's web process ended 5 times within a minute; "
    "the page is loaded again when its window is next opened.";

struct PolicyRule {
    std::string page_prefix;  // "<scheme>://<host>/"
};

bool is_page_address(const PolicyRule& rule, const char* uri) {
    if (uri == nullptr) return false;
    std::string_view address(uri);
    return address.starts_with(rule.page_prefix) || address == "about:blank";
}

// Only the embedded page may be shown: no navigation elsewhere, no new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (!is_page_address(*static_cast<const PolicyRule*>(data), webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
    } catch (...) {
        end_engine_on_fault("the page's navigation rule");
    }
    return FALSE;
}

// What a view keeps of its page across the deaths of its web process.
struct PageState {
    WebKitWebView* view = nullptr;  // owns this state
    std::string address;            // empty until the view is given a page
    PageRestarts restarts;
    guint pending_reload = 0;  // the GLib source of a reload that waits
    bool given_up = false;     // until the window is next opened

    explicit PageState(WebKitWebView* owner) : view(owner) {}
    ~PageState() { cancel_reload(); }
    PageState(const PageState&) = delete;
    PageState& operator=(const PageState&) = delete;
    void cancel_reload() {
        if (pending_reload != 0) g_source_remove(pending_reload);
        pending_reload = 0;
    }
};

PageState* page_state(WebKitWebView* view) {
    return static_cast<PageState*>(g_object_get_data(G_OBJECT(view), page_state_key));
}

gboolean reload_page(gpointer data) {
    auto* state = static_cast<PageState*>(data);
    try {
        state->pending_reload = 0;
        webkit_web_view_load_uri(state->view, state->address.c_str());
    } catch (...) {
        end_engine_on_fault("the page's restart");
    }
    return G_SOURCE_REMOVE;
}

// A page whose web process has ended (crashed, killed, out of memory) shows
// nothing live any more: the view loads the page afresh, which starts in its
// initial state as in a new window. The reload comes from the loop, never from
// inside this signal, and after a longer wait each time the process dies again
// soon: WebKit aborts this process when a replacement it is still launching
// dies before it has reported itself, so a page that keeps dying is restarted
// seldom and then given up. The program, its tray and its timer live on.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    try {
        PageState* state = page_state(view);
        if (state == nullptr || state->address.empty() || state->given_up || state->pending_reload != 0) return;
        std::optional<std::chrono::milliseconds> wait = state->restarts.after_death(PageRestarts::Clock::now());
        if (!wait) {
            state->given_up = true;
            write_error_line(page_given_up_message);
            return;
        }
        state->pending_reload = g_timeout_add(static_cast<guint>(wait->count()), reload_page, state);
    } catch (...) {
        end_engine_on_fault("the page's restart");
    }
}

class WebKitEngine final : public WebEngine {
public:
    explicit WebKitEngine(WebEngineSetup setup)
        : setup_(std::move(setup)), rule_{setup_.scheme + "://" + setup_.host + "/"} {}
    ~WebKitEngine() override {
        if (context_) g_object_unref(context_);
    }

    bool ensure_context() override {
        if (context_ != nullptr) return true;
        context_ = webkit_web_context_new_ephemeral();
        if (context_ == nullptr) return false;
        register_page_scheme(context_, setup_.scheme, setup_.host, setup_.page_file, setup_.content_security_policy);
        return true;
    }

    bool has_context() const override { return context_ != nullptr; }

    void release_context() override {
        // A WebDriver session lives in the context.
        if (context_ == nullptr || automated_) return;
        g_object_unref(context_);
        context_ = nullptr;
    }

    GtkWidget* create_view(PageMessageReceiver receiver) override {
        if (!ensure_context()) return nullptr;
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        WebKitWebView* view = new_web_view(context_, manager, automated_);
        g_object_unref(manager);  // the view keeps its own reference
        if (view == nullptr) return nullptr;
        std::string origin = setup_.scheme + "://" + setup_.host;
        install_page_channel(webkit_web_view_get_user_content_manager(view), view, origin, setup_.post_to_main,
                             std::move(receiver));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &rule_);
        auto* state = new PageState(view);
        g_object_set_data_full(G_OBJECT(view), page_state_key, state,
                               [](gpointer data) { delete static_cast<PageState*>(data); });
        // A view being destroyed loads nothing more.
        g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             if (PageState* ending = page_state(WEBKIT_WEB_VIEW(widget))) ending->cancel_reload();
                         }),
                         nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
        return GTK_WIDGET(view);
    }

    void load(GtkWidget* view, const std::string& address) override {
        if (PageState* state = page_state(WEBKIT_WEB_VIEW(view))) state->address = address;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    }

    bool renew_page_if_given_up(GtkWidget* view) override {
        PageState* state = page_state(WEBKIT_WEB_VIEW(view));
        if (state == nullptr || !state->given_up) return false;
        state->given_up = false;
        state->restarts.forget_deaths();
        webkit_web_view_load_uri(state->view, state->address.c_str());
        return true;
    }

    void deliver_event(GtkWidget* view, const std::string& event, const std::string& json_payload) override {
        deliver_page_event(WEBKIT_WEB_VIEW(view), event, json_payload);
    }

    std::optional<std::string> address(GtkWidget* view) const override {
        const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    }

    void run_script(GtkWidget* view, const std::string& body,
                    std::function<void(bool ok, std::string text)> done) override {
        run_page_script(WEBKIT_WEB_VIEW(view), body, std::move(done));
    }

    void allow_automation(std::function<GtkWidget*()> view_for_session) override {
        view_for_session_ = std::move(view_for_session);
        automated_ = ensure_context() && allow_automation_sessions(context_, setup_.product_name, &view_for_session_);
    }

private:
    WebEngineSetup setup_;
    PolicyRule rule_;
    WebKitWebContext* context_ = nullptr;           // while a window needs it
    std::function<GtkWidget*()> view_for_session_;  // the view a WebDriver session drives
    bool automated_ = false;                        // WebDriver sessions may drive the views
};

}  // namespace

}  // namespace velm::gtk_host

// Exported by the module; the shell finds it by name.
extern "C" __attribute__((visibility("default"))) velm::gtk_host::WebEngine* velm_make_web_engine(
    velm::gtk_host::WebEngineSetup setup) {
    velm::gtk_host::set_engine_fault_handler(setup.end_on_fault);
    return new velm::gtk_host::WebKitEngine(std::move(setup));
}
