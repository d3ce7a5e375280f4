#include "platform/linux/gtk_app_handle.h"

#include <cstdio>
#include <utility>

#include "common/fault.h"
#include "common/text.h"
#include "platform/linux/default_opener.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/embedded_page.h"
#include "platform/linux/page_messages.h"
#include "platform/linux/process_end.h"
#include "platform/linux/window_icon.h"

namespace velm::gtk_host {

namespace {

constexpr const char* tray_missing_text = "The tray isn't ready yet.";
constexpr const char* not_main_thread_text = "Window calls must be made on the main thread.";

// A window as the program sees it: its label. Every call looks the window up
// again, so a handle kept past the window's end fails instead of touching freed memory.
class LinuxWindow final : public Window {
public:
    LinuxWindow(std::weak_ptr<GtkAppHandle> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    Status show() override { return call(&GtkAppHandle::show_window); }
    Status unminimize() override { return call(&GtkAppHandle::unminimize_window); }
    Status set_focus() override { return call(&GtkAppHandle::focus_window); }

private:
    Status call(Status (GtkAppHandle::*operation)(const std::string&)) {
        auto app = app_.lock();
        if (!app) return fail("The application has ended.");
        return ((*app).*operation)(label_);
    }
    std::weak_ptr<GtkAppHandle> app_;
    std::string label_;
};

std::string page_uri(const std::string& page) {
    std::string path = page;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return std::string(page_origin) + "/" + path;
}

struct WindowLink {
    std::weak_ptr<GtkAppHandle> app;
    std::string label;
};

// The window shows the page's own colour until the page paints, so that a
// start shows no flash of the toolkit's theme colour.
void paint_background(GtkWidget* window, const std::string& colour) {
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = "window { background-color: " + colour + "; }";
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
}

}  // namespace

GtkAppHandle::GtkAppHandle(ApplicationSpec spec, std::shared_ptr<HostTestHooks> test_hooks)
    : spec_(std::move(spec)),
      test_hooks_(std::move(test_hooks)),
      engine_module_(WebEngineModule::beside_program(test_hooks_ ? test_hooks_->web_engine_module() : std::string())),
      notifier_(spec_.product_name) {}

GtkAppHandle::~GtkAppHandle() {
    engine_.reset();
    if (window_icon_pixbuf_) g_object_unref(window_icon_pixbuf_);
}

Status GtkAppHandle::build(GApplication* application) {
    application_ = application;
    if (auto icon = decode_window_icon(spec_.window_icon_png)) {
        window_icon_ = std::move(icon->image);
        window_icon_pixbuf_ = icon->pixbuf;
    }
    TrayHostIdentity identity{spec_.identifier, spec_.product_name, {}};
    identity.use_activation_token = [this](const std::optional<std::string>& token) { pending_startup_id_ = token; };
    tray_ = std::make_unique<GtkTrayHost>(run_on_main_loop, std::move(identity));
    return {};
}

// A start in the tray loads no engine: WebKit's libraries alone would weigh
// more than the rest of the process, WebKit starts its network process with
// the first context, and a memory monitor that wakes many times a second
// with the first web process.
Status GtkAppHandle::ensure_web_engine() {
    if (!engine_) {
        Result<WebEngineMaker> maker = engine_module_.load();
        if (!maker) return fail(maker.error());
        WebEngineSetup setup;
        setup.scheme = page_scheme;
        setup.host = "localhost";
        setup.content_security_policy = spec_.content_security_policy;
        setup.page_file = [files = spec_.page_files](std::string_view path) { return read_page_file(files, path); };
        setup.post_to_main = [](std::function<void()> task) { post_to_main_loop(std::move(task)); };
        setup.end_on_fault = &end_on_fault;
        setup.product_name = spec_.product_name;
        engine_.reset((*maker)(std::move(setup)));
        if (!engine_) return fail("The web view engine could not be started.");
    }
    if (!engine_->ensure_context()) return fail("The web view engine could not be started.");
    return {};
}

// Once the last window has gone, the context goes too, so WebKit may end the
// processes it kept for it. The context is ephemeral: a new window loses
// nothing by getting a new one. An engine that WebDriver drives keeps its
// context, which the driver's session lives in.
void GtkAppHandle::release_web_context_when_unused() {
    if (!engine_ || !engine_->has_context()) return;
    std::weak_ptr<GtkAppHandle> weak = weak_from_this();
    // From the loop: the closing window's view is still being torn down here.
    post_to_main_loop([weak] {
        auto self = weak.lock();
        if (!self || !self->windows_.empty() || !self->engine_) return;
        self->engine_->release_context();
    });
}

void GtkAppHandle::run_ready_step() {
    if (spec_.on_ready) spec_.on_ready(shared_from_this());
}

void GtkAppHandle::hand_over_second_start(std::vector<std::string> arguments, std::string working_directory,
                                          std::optional<std::string> startup_id) {
    // The startup id lets this process bring its window forward for the new start.
    pending_startup_id_ = std::move(startup_id);
    if (spec_.on_second_instance) {
        spec_.on_second_instance(shared_from_this(), std::move(arguments), std::move(working_directory));
    }
    pending_startup_id_.reset();
}

void GtkAppHandle::emit(const std::string& event, const std::string& json_payload) {
    std::weak_ptr<GtkAppHandle> weak = weak_from_this();
    post_to_main_loop([weak, event = utf8_with_replacements(event), payload = utf8_with_replacements(json_payload)] {
        auto self = weak.lock();
        if (!self || !self->engine_) return;
        for (const auto& [label, open] : self->windows_) self->engine_->deliver_event(open.view, event, payload);
    });
}

Status GtkAppHandle::open_url_with_default(const std::string& url) { return open_url_with_default_program(url); }

Status GtkAppHandle::open_file_with_default(const std::string& path) { return open_file_with_default_program(path); }

void GtkAppHandle::post_to_main(std::function<void()> task) { post_to_main_loop(std::move(task)); }

void GtkAppHandle::run_on_main(const std::function<void()>& call) { run_on_main_loop(call); }

std::shared_ptr<Window> GtkAppHandle::find_window(const std::string& label) {
    if (!on_main_thread() || windows_.find(label) == windows_.end()) return nullptr;
    return std::make_shared<LinuxWindow>(weak_from_this(), label);
}

Status GtkAppHandle::create_window(const WindowSpec& spec) {
    if (!on_main_thread()) return fail(not_main_thread_text);
    if (windows_.find(spec.label) != windows_.end()) {
        return fail("A window labelled \"" + spec.label + "\" is open already.");
    }
    if (test_hooks_) {
        if (std::optional<std::string> refusal = test_hooks_->refuse_window()) return fail(std::move(*refusal));
    }
    if (Status started = ensure_web_engine(); !started) return started;
    std::weak_ptr<GtkAppHandle> weak = weak_from_this();
    GtkWidget* view = engine_->create_view([weak, label = spec.label](PageMessage message) {
        auto self = weak.lock();
        if (!self) return;
        receive_page_message(std::move(message), label,
                             [&self](PageCall call) { self->receive_page_call(std::move(call)); });
    });
    if (view == nullptr) return fail("The web view could not be created.");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    // The minimum is asked of the page's area, so it is the inner size whatever the frame.
    gtk_widget_set_size_request(view, spec.min_width, spec.min_height);
    if (window_icon_pixbuf_) gtk_window_set_icon(GTK_WINDOW(window), window_icon_pixbuf_);
    if (!spec_.page_background.empty()) paint_background(window, spec_.page_background);
    gtk_container_add(GTK_CONTAINER(window), view);

    auto* link = new WindowLink{weak_from_this(), spec.label};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            try {
                auto* window_link = static_cast<WindowLink*>(data);
                if (auto self = window_link->app.lock()) self->forget_window(window_link->label);
            } catch (...) {
                end_on_fault("the window's end");
            }
        }),
        link, [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }, GConnectFlags(0));

    windows_[spec.label] = OpenWindow{GTK_WINDOW(window), view};
    engine_->load(view, page_uri(spec.page));
    if (pending_startup_id_) gtk_window_set_startup_id(GTK_WINDOW(window), pending_startup_id_->c_str());
    gtk_widget_show_all(window);
    return {};
}

Status GtkAppHandle::on_window(const std::string& label, const std::function<void(GtkWindow*)>& operation) {
    if (!on_main_thread()) return fail(not_main_thread_text);
    GtkWindow* window = gtk_window(label);
    if (window == nullptr) return fail("The window is gone.");
    operation(window);
    return {};
}

// A window whose page was given up after its web process kept dying gets a
// fresh page when it is shown again.
Status GtkAppHandle::show_window(const std::string& label) {
    return on_window(label, [this, &label](GtkWindow* window) {
        if (GtkWidget* view = web_view(label); view != nullptr && engine_) (void)engine_->renew_page_if_given_up(view);
        gtk_widget_show(GTK_WIDGET(window));
    });
}

Status GtkAppHandle::unminimize_window(const std::string& label) {
    return on_window(label, [](GtkWindow* window) { gtk_window_deiconify(window); });
}

Status GtkAppHandle::focus_window(const std::string& label) {
    return on_window(label, [this](GtkWindow* window) {
        // With the new start's startup id the window manager trusts the request to come forward.
        if (pending_startup_id_) gtk_window_set_startup_id(window, pending_startup_id_->c_str());
        gtk_window_present(window);
    });
}

void GtkAppHandle::forget_window(const std::string& label) {
    windows_.erase(label);
    if (windows_.empty()) release_web_context_when_unused();
    // With no window left the shell asks to exit; the run-event callback decides.
    if (windows_.empty() && !exiting_) request_exit(std::nullopt);
}

// A command's fault goes on to the bridge's callback, which ends the process.
void GtkAppHandle::receive_page_call(PageCall call) {
    if (spec_.on_command && spec_.on_command(shared_from_this(), call)) return;
    call.responder.reject(unknown_command_text(call.command));
}

void GtkAppHandle::request_exit(std::optional<int> code) {
    std::weak_ptr<GtkAppHandle> weak = weak_from_this();
    post_to_main_loop([weak, code] {
        if (auto self = weak.lock()) self->handle_exit_request(code);
    });
}

void GtkAppHandle::send_run_event(RunEvent& event) {
    if (spec_.on_run_event) spec_.on_run_event(shared_from_this(), event);
}

void GtkAppHandle::handle_exit_request(std::optional<int> code) {
    if (exiting_) return;
    // A request made because the last window closed is stale once a window exists again.
    if (!code && !windows_.empty()) return;
    RunEvent request{RunEvent::Kind::ExitRequested, code};
    send_run_event(request);
    if (request.exit_refused) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    RunEvent ending{RunEvent::Kind::Exiting, code};
    send_run_event(ending);
    if (!application_) return;
    g_application_quit(application_);
    // A nested run of the loop below this one (the tray icon waiting for its
    // watcher) would hold the quit back until it returns. The exit is decided:
    // the answers already queued go out on the bus, and the process ends here.
    if (g_main_depth() > 1) {
        if (GDBusConnection* bus = g_application_get_dbus_connection(application_))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        end_process(exit_code_);
    }
}

// Tray and menu calls may come from any thread; the tray host is the main
// thread's, so each call is carried there while the caller waits.
template <class Answer, class Call>
Answer GtkAppHandle::on_tray(Call call) {
    std::optional<Answer> answer;
    run_on_main_loop([&] {
        if (tray_) answer.emplace(call(*tray_));
    });
    if (!answer) return fail(tray_missing_text);
    return std::move(*answer);
}

Result<std::shared_ptr<Menu>> GtkAppHandle::create_menu() {
    return on_tray<Result<std::shared_ptr<Menu>>>([](GtkTrayHost& tray) { return tray.create_menu(); });
}

Result<std::shared_ptr<MenuItem>> GtkAppHandle::create_text_item(const std::string& id, const std::string& text,
                                                                 bool enabled,
                                                                 const std::optional<std::string>& accelerator) {
    return on_tray<Result<std::shared_ptr<MenuItem>>>(
        [&](GtkTrayHost& tray) { return tray.create_text_item(id, text, enabled, accelerator); });
}

Result<std::shared_ptr<MenuItem>> GtkAppHandle::create_separator() {
    return on_tray<Result<std::shared_ptr<MenuItem>>>([](GtkTrayHost& tray) { return tray.create_separator(); });
}

Status GtkAppHandle::append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) {
    return on_tray<Status>([&](GtkTrayHost& tray) { return tray.append_to_menu(menu, std::move(item)); });
}

Result<std::shared_ptr<TrayIcon>> GtkAppHandle::create_tray_icon(TrayIconSpec spec) {
    return on_tray<Result<std::shared_ptr<TrayIcon>>>(
        [&](GtkTrayHost& tray) { return tray.create_tray_icon(std::move(spec)); });
}

std::shared_ptr<TrayIcon> GtkAppHandle::find_tray_icon(const std::string& id) {
    std::shared_ptr<TrayIcon> icon;
    run_on_main_loop([&] {
        if (tray_) icon = tray_->find_tray_icon(id);
    });
    return icon;
}

void GtkAppHandle::remove_tray_icon(const std::string& id) {
    run_on_main_loop([&] {
        if (tray_) tray_->remove_tray_icon(id);
    });
}

// The notifier carries itself across threads; it blocks only its caller.
Status GtkAppHandle::show_notification(NotificationSpec spec) { return notifier_.show(std::move(spec)); }

GtkWidget* GtkAppHandle::web_view(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.view;
}

GtkWindow* GtkAppHandle::gtk_window(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.window;
}

std::vector<std::string> GtkAppHandle::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, open] : windows_) labels.push_back(label);
    return labels;
}

}  // namespace velm::gtk_host
