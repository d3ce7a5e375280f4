/*
 * Connects a web view's page to the shell: a user script injected at document start defines
 * window.__VELM__ and a hidden delivery function, and a script message handler with reply receives
 * the page's calls. Each call becomes a PageMessage whose PageReply, from any thread, queues the
 * JSON answer onto the main thread. Events take the other way, as an async function call into the
 * page's delivery function. A ChannelState shared with the signal handler carries the view (held
 * weakly), the page prefix, the main-thread poster and the receiver, and lives until the handler
 * is disconnected.
 */
#include "platform/linux/web_view/page_channel.h"

#include <memory>
#include <utility>

#include "platform/linux/web_view/engine_fault.h"

namespace velm::gtk_host {

namespace {

// Must match the handler name the bridge script reads (messageHandlers.velm), the signal detail
// and the registration below.
constexpr const char* channel_name = "velm";

// Captures the message channel before any page script runs, so the page can
// neither swap it nor reach anything through __VELM__ but these two calls.
constexpr const char* bridge_script = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velm;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__VELM__")) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  const asText = (error) =>
    typeof error === "string" ? error : error && typeof error.message === "string" ? error.message : String(error);

  function invoke(cmd, args) {
    let message;
    try {
      message = stringify({ cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return post(message).then(
      (reply) => {
        const answer = parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (error) => {
        throw asText(error);
      });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The event handler must be a function.");
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = { handler };
    entries.add(entry);
    return Promise.resolve(() => {
      entries.delete(entry);
    });
  }

  function deliver(event, payloadText) {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch {
      return;
    }
    for (const entry of [...entries]) {
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, enumerable: false, configurable: false });
  define("__VELM__", Object.freeze({ invoke, listen }));
  define("__velm_deliver__", deliver);
})();
)JS";

// Runs with `event` and `payload` bound as arguments; the guard makes it do nothing on a page that
// lacks the injected bridge.
constexpr const char* deliver_script = "if (window.__velm_deliver__) window.__velm_deliver__(event, payload);";

using MainPoster = std::function<void(std::function<void()>)>;

// The reply object of one script message. The last reference is always let go
// on the main thread, because WebKit answers an unanswered reply when it is freed.
struct ScriptReply {
    // Takes its own reference to the reply and to the JS context; the destructor drops both.
    ScriptReply(WebKitScriptMessageReply* message_reply, JSCContext* js_context)
        : reply(webkit_script_message_reply_ref(message_reply)), context(JSC_CONTEXT(g_object_ref(js_context))) {}
    ~ScriptReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

class ScriptMessageReply final : public PageReply {
public:
    ScriptMessageReply(std::shared_ptr<ScriptReply> reply, MainPoster post_to_main)
        : reply_(std::move(reply)), post_to_main_(std::move(post_to_main)) {}
    ~ScriptMessageReply() override {
        // The ScriptReply reference moves into an empty task; when the main thread destroys that
        // task the reference is released there. A queued send still holds its own copy, so the
        // reply is freed only after it has answered.
        post_to_main_([reply = std::move(reply_)] {});
    }

    // Any thread. The answer travels to the page as one JSON text that the
    // injected script unpacks, so a failure rejects with a plain string.
    void send(std::string envelope_text) override {
        // Holds a shared copy of the reply so it stays alive until the queued task runs.
        auto send_now = [reply = reply_, text = std::move(envelope_text)] {
            // The page receives a JS string; the bridge's invoke parses it and reads ok, value and
            // error from it.
            JSCValue* value = jsc_value_new_string(reply->context, text.c_str());
            webkit_script_message_reply_return_value(reply->reply, value);
            g_object_unref(value);
        };
        // Queued even on the main thread: events sent before the answer are
        // queued too, and must reach the page first.
        post_to_main_(std::move(send_now));
    }

private:
    std::shared_ptr<ScriptReply> reply_;
    MainPoster post_to_main_;
};

struct ChannelState {
    WebKitWebView* view = nullptr;  // weak: cleared when the view goes
    std::string page_prefix;
    MainPoster post_to_main;
    PageMessageReceiver receiver;
};

// The weak pointer is removed before the delete, or GObject would clear state->view in freed
// memory when the view later goes.
void free_channel_state(gpointer data, GClosure*) {
    auto* state = static_cast<ChannelState*>(data);
    if (state->view) g_object_remove_weak_pointer(G_OBJECT(state->view), reinterpret_cast<gpointer*>(&state->view));
    delete state;
}

bool page_is_ours(const ChannelState& state) {
    if (state.view == nullptr) return false;
    const gchar* uri = webkit_web_view_get_uri(state.view);
    return uri != nullptr && std::string_view(uri).starts_with(state.page_prefix);
}

// Every message gets a reply object, text or not, so the receiver can always answer; returning
// TRUE tells WebKit that the reply is answered later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    try {
        auto* state = static_cast<ChannelState*>(data);
        PageMessage message;
        message.reply =
            std::make_shared<ScriptMessageReply>(std::make_shared<ScriptReply>(reply, jsc_value_get_context(value)),
                                                 state->post_to_main);
        // A non-string value, or a message from a foreign page, leaves text empty.
        if (page_is_ours(*state) && jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            message.text.emplace(text);
            g_free(text);
        }
        // The receiver runs synchronously inside WebKit's signal, on the main thread.
        state->receiver(std::move(message));
    } catch (...) {
        // Also a command's own fault: the call is answered by nothing at all.
        end_engine_on_fault("the page bridge");
    }
    return TRUE;
}

// Finishes the event call and drops its result and any error.
void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // events are best effort
}

}  // namespace

void install_page_channel(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& page_origin,
                          MainPoster post_to_main, PageMessageReceiver receiver) {
    const gchar* allow_list[] = {nullptr, nullptr};
    std::string pattern = page_origin + "/*";
    allow_list[0] = pattern.c_str();
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    auto* state = new ChannelState{view, page_origin + "/", std::move(post_to_main), std::move(receiver)};
    // When the view is finalized GObject sets state->view to null, and page_is_ours then rejects
    // every later message.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));
    std::string signal = std::string("script-message-with-reply-received::") + channel_name;
    // free_channel_state is the closure's destroy notify, so the state is deleted when the handler
    // is disconnected.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message), state, free_channel_state,
                          GConnectFlags(0));
    // No world name: the handler belongs to the default script world, where the bridge script also
    // runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name, nullptr);
}

// Event name and payload travel as arguments rather than being spliced into script text, so
// neither needs escaping; in the page, a payload that does not parse as JSON is dropped.
void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", json_payload.c_str());
    webkit_web_view_call_async_javascript_function(view, deliver_script, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, on_event_delivered, nullptr);
}

}  // namespace velm::gtk_host
