#pragma once

// The application handle on Linux: GTK 3 windows hosting the web engine's
// views (WebKitGTK, loaded with the first window), the embedded page, the page
// bridge, the opener, posting to the main thread and exit requests. One instance lives from the build to the end of the
// process.
//
// Threading: the App calls follow app.h. The shell-side members below run on
// the main thread only.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/app_handle.h"
#include "platform/application.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/host_test_hooks.h"
#include "platform/linux/web_engine.h"
#include "platform/linux/web_engine_module.h"

namespace velm::gtk_host {

// Where the embedded page is served from.
inline constexpr const char* page_scheme = "velm";
inline constexpr const char* page_origin = "velm://localhost";

class GtkAppHandle final : public App, public std::enable_shared_from_this<GtkAppHandle> {
public:
    // The hooks are the test build's (none in the shipped program).
    GtkAppHandle(ApplicationSpec spec, std::shared_ptr<HostTestHooks> test_hooks);
    ~GtkAppHandle() override;
    GtkAppHandle(const GtkAppHandle&) = delete;
    GtkAppHandle& operator=(const GtkAppHandle&) = delete;

    // App
    std::string version() const override { return spec_.version; }
    std::string identifier() const override { return spec_.identifier; }
    std::optional<RgbaImage> default_window_icon() const override { return window_icon_; }
    std::span<const std::uint8_t> toast_icon_png() const override { return spec_.toast_icon_png; }
    void emit(const std::string& event, const std::string& json_payload) override;
    Status open_url_with_default(const std::string& url) override;
    Status open_file_with_default(const std::string& path) override;
    void post_to_main(std::function<void()> task) override;
    void run_on_main(const std::function<void()>& call) override;
    std::shared_ptr<Window> find_window(const std::string& label) override;
    Status create_window(const WindowSpec& spec) override;
    Result<std::shared_ptr<Menu>> create_menu() override;
    Result<std::shared_ptr<MenuItem>> create_text_item(const std::string& id, const std::string& text, bool enabled,
                                                       const std::optional<std::string>& accelerator) override;
    Result<std::shared_ptr<MenuItem>> create_separator() override;
    Status append_to_menu(Menu& menu, std::shared_ptr<MenuItem> item) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) override;
    std::shared_ptr<TrayIcon> find_tray_icon(const std::string& id) override;
    void remove_tray_icon(const std::string& id) override;
    Status show_notification(NotificationSpec spec) override;
    void request_exit(std::optional<int> code) override;

    // Shell side, main thread only.
    // Readies the icon and the tray; needs GTK initialised. The web engine
    // (WebKit's libraries, its context and helper processes) waits for the
    // first window (ensure_web_engine).
    [[nodiscard]] Status build(GApplication* application);
    void run_ready_step();
    void hand_over_second_start(std::vector<std::string> arguments, std::string working_directory,
                                std::optional<std::string> startup_id);
    int exit_code() const { return exit_code_; }

    // Window operations behind the Window handles.
    Status show_window(const std::string& label);
    Status unminimize_window(const std::string& label);
    Status focus_window(const std::string& label);

    // The open windows and the engine that shows their pages, for a test build's hooks.
    [[nodiscard]] Status ensure_web_engine();
    GtkWidget* web_view(const std::string& label) const;
    WebEngine* web_engine() const { return engine_.get(); }
    GtkWindow* gtk_window(const std::string& label) const;
    std::vector<std::string> window_labels() const;

private:
    struct OpenWindow {
        GtkWindow* window = nullptr;
        GtkWidget* view = nullptr;
    };

    template <class Answer, class Call>
    Answer on_tray(Call call);
    Status on_window(const std::string& label, const std::function<void(GtkWindow*)>& operation);
    void receive_page_call(PageCall call);
    void forget_window(const std::string& label);
    void handle_exit_request(std::optional<int> code);
    void send_run_event(RunEvent& event);
    void release_web_context_when_unused();

    ApplicationSpec spec_;
    std::shared_ptr<HostTestHooks> test_hooks_;
    std::optional<RgbaImage> window_icon_;
    GdkPixbuf* window_icon_pixbuf_ = nullptr;
    GApplication* application_ = nullptr;
    WebEngineModule engine_module_;
    std::unique_ptr<WebEngine> engine_;  // from the first window on; see build()
    std::unique_ptr<GtkTrayHost> tray_;  // made and used on the main thread
    DesktopNotifier notifier_;
    std::map<std::string, OpenWindow> windows_;
    std::optional<std::string> pending_startup_id_;
    bool exiting_ = false;
    int exit_code_ = 0;
};

}  // namespace velm::gtk_host
