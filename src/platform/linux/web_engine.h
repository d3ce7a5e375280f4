#pragma once

// The web engine as the shell sees it. WebKitGTK and everything it pulls in
// (JavaScriptCore, libsoup, the media and speech libraries) cost a process
// several times the memory of the rest of the program as soon as they are
// mapped, so they live in a module of their own (web_view/) that the shell
// loads when the first window needs it; a start in the tray never maps them.
//
// Nothing here names a WebKit type: views are GTK widgets, page messages are
// texts. Both sides are built from this header in the same build.
//
// Threading: main thread only, except PageReply::send.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/linux/embedded_page.h"

namespace velm::gtk_host {

// The answer channel of one message from a page. send() may be called from
// any thread, once; the engine carries the text to the page on the main thread.
class PageReply {
public:
    virtual ~PageReply() = default;
    virtual void send(std::string envelope_text) = 0;
};

// One message a page posted through the bridge. `text` is empty when the
// message was not a string, or came while the view showed a page not ours.
struct PageMessage {
    std::optional<std::string> text;
    std::shared_ptr<PageReply> reply;
};

struct WebEngineSetup {
    std::string scheme;                   // the page's own URI scheme
    std::string host;                     // the only host served under it
    std::string content_security_policy;  // sent with every page file
    // The file at a request's path, or none (the engine answers 404).
    std::function<std::optional<PageResource>(std::string_view path)> page_file;
    std::function<void(std::function<void()>)> post_to_main;
    // For the catch at each of the engine's callbacks; does not return.
    void (*end_on_fault)(const char* where) noexcept = nullptr;
    std::string product_name;  // the name a WebDriver session reports
};

using PageMessageReceiver = std::function<void(PageMessage message)>;

class WebEngine {
public:
    virtual ~WebEngine() = default;

    // The web context (and with it WebKit's network process) exists only
    // between these two: false when it cannot be made.
    [[nodiscard]] virtual bool ensure_context() = 0;
    virtual bool has_context() const = 0;
    virtual void release_context() = 0;

    // A view showing nothing yet, with the bridge installed; null when none
    // could be made. The receiver gets every message of the view's pages.
    virtual GtkWidget* create_view(PageMessageReceiver receiver) = 0;
    // Shows the address; a page whose web process ends is loaded again from it,
    // until it has ended too often: then the page is given up.
    virtual void load(GtkWidget* view, const std::string& address) = 0;
    // Loads a given-up page afresh (its window is being opened again); false
    // when the view's page was not given up and stays as it is.
    virtual bool renew_page_if_given_up(GtkWidget* view) = 0;
    // Hands an event (UTF-8 texts) to the listeners of the view's page.
    virtual void deliver_event(GtkWidget* view, const std::string& event, const std::string& json_payload) = 0;
    virtual std::optional<std::string> address(GtkWidget* view) const = 0;

    // A test build's, whose module alone holds them (web_view/automation.h):
    // runs a function body in the view's page. `done` gets true and the value
    // as JSON ("null" for none), or false and the error.
    virtual void run_script(GtkWidget* view, const std::string& body,
                            std::function<void(bool ok, std::string text)> done) = 0;
    // From now on WebDriver sessions drive the view this gives (none: the
    // session fails), and the context is kept for them.
    virtual void allow_automation(std::function<GtkWidget*()> view_for_session) = 0;
};

// The module's one entry point.
inline constexpr const char* web_engine_entry_point = "velm_make_web_engine";
using WebEngineMaker = WebEngine* (*)(WebEngineSetup setup);

}  // namespace velm::gtk_host
