#include "platform/linux/test_build/environment_hooks.h"

#include <cstdlib>

#include "platform/linux/test_build/test_control.h"

namespace velm::gtk_host {
namespace {

class EnvironmentHooks final : public HostTestHooks, public std::enable_shared_from_this<EnvironmentHooks> {
public:
    EnvironmentHooks(int control_fd, int failing_windows)
        : control_fd_(control_fd), failing_windows_(failing_windows) {}

    void attach(const std::shared_ptr<GtkAppHandle>& app) override {
        if (control_fd_ < 0) return;
        std::weak_ptr<EnvironmentHooks> weak = weak_from_this();
        start_test_control(app, control_fd_, [weak](int count) {
            if (auto self = weak.lock()) self->failing_windows_ = count;
        });
    }

    std::optional<std::string> refuse_window() override {
        if (failing_windows_ <= 0) return std::nullopt;
        --failing_windows_;
        return "The test build was told to fail this window.";
    }

private:
    int control_fd_;
    int failing_windows_;
};

int number_from_environment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : otherwise;
}

}  // namespace

std::shared_ptr<HostTestHooks> host_test_hooks_from_environment() {
    return std::make_shared<EnvironmentHooks>(number_from_environment("VELM_TEST_CONTROL_FD", -1),
                                              number_from_environment("VELM_TEST_FAILING_WINDOWS", 0));
}

}  // namespace velm::gtk_host
