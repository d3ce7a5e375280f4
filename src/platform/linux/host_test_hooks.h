#pragma once

// What a test build may add to the shell. The hooks are chosen when the
// program is linked: the shipped program links shipped/no_test_hooks.cpp,
// which gives none; the test build of the program and the shell's own test
// host link src/platform/linux/test_build/ (the control channel of the
// end-to-end tests, forced window failures, WebDriver sessions), which loads
// the web engine module built for it. The shipped program holds none of that
// code.
//
// Threading: every call comes on the main thread.

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace velm::gtk_host {

class GtkAppHandle;

class HostTestHooks {
public:
    virtual ~HostTestHooks() = default;
    // The file name of the web engine module beside the program.
    virtual std::string web_engine_module() = 0;
    // Each start runs on its own instead of handing over to a running copy.
    virtual bool many_instances() = 0;
    // Once, when this process is the running copy, before the loop runs; a
    // failure ends the start with it.
    [[nodiscard]] virtual Status attach(const std::shared_ptr<GtkAppHandle>& app) = 0;
    // Asked before each window is made: a text makes that creation fail with it.
    virtual std::optional<std::string> refuse_window() = 0;
};

// This build's hooks; none in the shipped program.
std::shared_ptr<HostTestHooks> host_test_hooks();

}  // namespace velm::gtk_host
