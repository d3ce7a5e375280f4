#pragma once

// The shell's test hooks as the end-to-end tests ask for them through the
// environment: VELM_TEST_CONTROL_FD, a socket on which the tests talk to the
// shell (test_control.h), and VELM_TEST_FAILING_WINDOWS, how many of the first
// window creations fail. Test builds only.

#include <memory>

#include "platform/linux/host_test_hooks.h"

namespace velm::gtk_host {

std::shared_ptr<HostTestHooks> host_test_hooks_from_environment();

}  // namespace velm::gtk_host
