/*
 * Connects a WebKit view's page to the backend in both directions. install_page_bridge injects
 * bridge_script into the top frame at document start and connects on_script_message to the
 * channel's reply-carrying messages. Each message is checked against the page address, read as
 * {cmd, args} and passed to the receiver as a PageCall. Its answer goes back through
 * ScriptReplySink, queued on the main loop, as one JSON string that the injected script parses.
 * deliver_page_event goes the other way and calls __velm_deliver__ asynchronously. BridgeState is
 * the signal's data and is freed together with the connection.
 */
#include "platform/linux/page_bridge.h"

#include <memory>
#include <utility>

#include "common/fault.h"
#include "common/text.h"
#include "platform/linux/main_thread.h"

namespace velm::linux_shell {

namespace {

// Must match both window.webkit.messageHandlers.velm in bridge_script and the detail of the signal
// connected in install_page_bridge.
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

// event and payload are the keys of the argument dictionary built in deliver_page_event; the guard
// skips pages where the bridge script defined nothing.
constexpr const char* deliver_script = "if (window.__velm_deliver__) window.__velm_deliver__(event, payload);";

// The reply object of one script message. The last reference is always let go
// on the main thread, because WebKit answers an unanswered reply when it is freed.
struct ScriptReply {
    // Takes references of its own, so the reply and its context stay valid after the signal
    // handler returns, when the answer comes later.
    ScriptReply(WebKitScriptMessageReply* message_reply, JSCContext* js_context)
        : reply(webkit_script_message_reply_ref(message_reply)),
          context(JSC_CONTEXT(g_object_ref(js_context))) {}
    ~ScriptReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

class ScriptReplySink final : public PageAnswerSink {
public:
    explicit ScriptReplySink(std::shared_ptr<ScriptReply> reply) : reply_(std::move(reply)) {}
    // Moves the reply into an empty task, so this sink's reference is let go on the main thread
    // even when the sink dies on a worker.
    ~ScriptReplySink() override { post_to_main_loop([reply = std::move(reply_)] {}); }

    // Any thread. The answer travels to the page as one JSON text that the
    // injected script unpacks, so a failure rejects with a plain string.
    void deliver(PageAnswer answer) override {
        std::string text = answer_envelope_text(std::move(answer));
        auto send = [reply = reply_, text = std::move(text)] {
            // The string is made in the message's own JavaScript context; the reply takes the
            // value, and our reference is then dropped.
            JSCValue* value = jsc_value_new_string(reply->context, text.c_str());
            webkit_script_message_reply_return_value(reply->reply, value);
            g_object_unref(value);
        };
        // Queued even on the main thread: events sent before the answer are
        // queued too, and must reach the page first.
        post_to_main_loop(std::move(send));
    }

private:
    std::shared_ptr<ScriptReply> reply_;
};

struct BridgeState {
    WebKitWebView* view = nullptr;  // weak: cleared when the view goes
    std::string page_prefix;
    std::string window_label;
    PageCallReceiver receiver;
};

// Runs when the handler is disconnected or the manager goes. The weak pointer is removed only
// while the view lives, or the view would later clear a pointer inside freed state.
void free_bridge_state(gpointer data, GClosure*) {
    auto* state = static_cast<BridgeState*>(data);
    if (state->view) g_object_remove_weak_pointer(G_OBJECT(state->view), reinterpret_cast<gpointer*>(&state->view));
    delete state;
}

bool page_is_ours(const BridgeState& state) {
    // A null view means it is gone; a view with no address yet also fails the check.
    if (state.view == nullptr) return false;
    const gchar* uri = webkit_web_view_get_uri(state.view);
    return uri != nullptr && std::string_view(uri).starts_with(state.page_prefix);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    try {
        auto* state = static_cast<BridgeState*>(data);
        // Wrapped first, so every path below answers the message through it, including rejections.
        auto shared_reply = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));

        std::optional<nlohmann::json> message;
        if (page_is_ours(*state) && jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            // With exceptions off, bad JSON gives a discarded value, which fails is_object below
            // and ends in a rejection.
            message = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
        }
        const nlohmann::json* command = nullptr;
        const nlohmann::json* args = nullptr;
        if (message && message->is_object()) {
            auto found_command = message->find("cmd");
            if (found_command != message->end() && found_command->is_string()) command = &*found_command;
            auto found_args = message->find("args");
            if (found_args != message->end()) args = &*found_args;
        }
        // An absent command gives an empty name, so the responder still has a name when it
        // rejects.
        std::string name = command ? command->get<std::string>() : std::string();
        CommandResponder responder(name, std::make_shared<ScriptReplySink>(std::move(shared_reply)));
        // A missing args is accepted and becomes an empty object; a present non-object is refused,
        // e.g. {"cmd":"x","args":[1]}.
        if (command == nullptr || (args != nullptr && !args->is_object())) {
            responder.reject(malformed_call_text());
            return TRUE;
        }
        PageCall call{std::move(name), args ? *args : nlohmann::json::object(), responder, state->window_label};
        state->receiver(std::move(call));
    } catch (...) {
        // Also a command's own fault: the call is answered by nothing at all.
        end_on_fault("the page bridge");
    }
    // Every path returns TRUE, marking the message as handled by this handler.
    return TRUE;
}

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // Finishing collects the result; the value is not used and is freed at once.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // events are best effort
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& page_origin,
                         const std::string& window_label, PageCallReceiver receiver) {
    // A null-terminated list; pattern stays alive while webkit_user_script_new reads it.
    const gchar* allow_list[] = {nullptr, nullptr};
    std::string pattern = page_origin + "/*";
    allow_list[0] = pattern.c_str();
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    // Owned by the signal connection from here on and freed by free_bridge_state.
    auto* state = new BridgeState{view, page_origin + "/", window_label, std::move(receiver)};
    // WebKit's view nulls state->view when it is finalized, which page_is_ours and
    // free_bridge_state rely on.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));
    std::string signal = std::string("script-message-with-reply-received::") + channel_name;
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message), state, free_bridge_state,
                          GConnectFlags(0));
    // Registered after the handler is connected, in the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel_name, nullptr);
}

void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // Both strings are made valid UTF-8 first, as GVariant "s" values must be.
    g_variant_dict_insert(&arguments, "event", "s", utf8_with_replacements(event).c_str());
    g_variant_dict_insert(&arguments, "payload", "s", utf8_with_replacements(json_payload).c_str());
    // The length -1 means the script is a NUL-terminated string; the floating dictionary variant
    // is taken by the call.
    webkit_web_view_call_async_javascript_function(view, deliver_script, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, on_event_delivered, nullptr);
}

}  // namespace velm::linux_shell
