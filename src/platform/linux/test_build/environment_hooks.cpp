/*
 * Builds the test build's hooks from environment variables read once, when host_test_hooks is
 * called. attach runs once the app handle exists: with automation it starts the web engine first
 * and lets WebDriver reach the first window's view, and with a control fd it starts the test
 * control channel. That channel's fail_windows request resets the counter that refuse_window
 * counts down for each window creation.
 */
#include "platform/linux/test_build/environment_hooks.h"

#include <cstdlib>
#include <string>

#include "platform/linux/gtk_app_handle.h"
#include "platform/linux/test_build/test_control.h"

namespace velm::gtk_host {
namespace {

// The session drives the page of the program's first window (made by the ready step).
GtkWidget* view_for_automation(const std::weak_ptr<GtkAppHandle>& weak) {
    // Looked up each time the driver asks; null when the app is gone or has no window.
    auto app = weak.lock();
    if (!app) return nullptr;
    std::vector<std::string> labels = app->window_labels();
    return labels.empty() ? nullptr : app->web_view(labels.front());
}

class EnvironmentHooks final : public HostTestHooks, public std::enable_shared_from_this<EnvironmentHooks> {
public:
    EnvironmentHooks(int control_fd, int failing_windows, bool many_instances, bool automation)
        : control_fd_(control_fd),
          failing_windows_(failing_windows),
          many_instances_(many_instances),
          automation_(automation) {}

    std::string web_engine_module() override { return VELM_TEST_BUILD_WEB_ENGINE_MODULE; }

    // Automation runs always count as many instances, whatever VELM_TEST_NON_UNIQUE says.
    bool many_instances() override { return many_instances_ || automation_; }

    Status attach(const std::shared_ptr<GtkAppHandle>& app) override {
        // The driver needs the engine from the start, before any window.
        if (automation_) {
            // An engine that fails to start ends attach with that status, and the control channel
            // is not started.
            if (Status started = app->ensure_web_engine(); !started) return started;
            app->web_engine()->allow_automation(
                [weak = std::weak_ptr<GtkAppHandle>(app)] { return view_for_automation(weak); });
        }
        if (control_fd_ >= 0) {
            std::weak_ptr<EnvironmentHooks> weak = weak_from_this();
            // The callback lives in the test control for the rest of the process, so it holds the
            // hooks weakly and does nothing once they are gone.
            start_test_control(app, control_fd_, [weak](int count) {
                if (auto self = weak.lock()) self->failing_windows_ = count;
            });
        }
        return {};
    }

    std::optional<std::string> refuse_window() override {
        // A count of 2 refuses the next two window creations, then lets the rest through.
        if (failing_windows_ <= 0) return std::nullopt;
        --failing_windows_;
        return "The test build was told to fail this window.";
    }

private:
    int control_fd_;
    int failing_windows_;
    bool many_instances_;
    bool automation_;
};

int number_from_environment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    // atoi gives 0 for text that is not a number; an unset variable gives the default.
    return text ? std::atoi(text) : otherwise;
}

bool switch_from_environment(const char* name) {
    const char* text = std::getenv(name);
    // Only the exact text "1" switches on; "true" or "yes" leave it off.
    return text && std::string(text) == "1";
}

}  // namespace

std::shared_ptr<HostTestHooks> host_test_hooks_from_environment() {
    // WebKitWebDriver starts the program itself: such a run must not hand over to a running copy.
    return std::make_shared<EnvironmentHooks>(number_from_environment("VELM_TEST_CONTROL_FD", -1),
                                              number_from_environment("VELM_TEST_FAILING_WINDOWS", 0),
                                              switch_from_environment("VELM_TEST_NON_UNIQUE"),
                                              switch_from_environment("VELM_TEST_AUTOMATION"));
}

std::shared_ptr<HostTestHooks> host_test_hooks() { return host_test_hooks_from_environment(); }

}  // namespace velm::gtk_host
