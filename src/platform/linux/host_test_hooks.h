#pragma once

// What a test build may add to the shell. The implementations (the control
// channel of the end-to-end tests, forced window failures) live in
// src/platform/linux/test_build/, a target that only the test build of the
// program and the shell's own test host link; the shipped program hands the
// shell no hooks and holds none of that code.
//
// Threading: every call comes on the main thread.

#include <memory>
#include <optional>
#include <string>

namespace velm::gtk_host {
class GtkAppHandle;
}  // namespace velm::gtk_host

namespace velm {

class HostTestHooks {
public:
    virtual ~HostTestHooks() = default;
    // Once, when this process is the running copy, before the loop runs.
    virtual void attach(const std::shared_ptr<gtk_host::GtkAppHandle>& app) = 0;
    // Asked before each window is made: a text makes that creation fail with it.
    virtual std::optional<std::string> refuse_window() = 0;
};

}  // namespace velm
