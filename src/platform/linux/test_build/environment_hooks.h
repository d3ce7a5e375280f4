#pragma once

// The shell's test hooks as the end-to-end tests ask for them through the
// environment: VELM_TEST_CONTROL_FD, a socket on which the tests talk to the
// shell (test_control.h); VELM_TEST_FAILING_WINDOWS, how many of the first
// window creations fail; VELM_TEST_NON_UNIQUE=1, each start runs on its own;
// VELM_TEST_AUTOMATION=1, WebDriver may drive the page. They are the test
// build's host_test_hooks(). Test builds only.

#include <memory>

#include "platform/linux/host_test_hooks.h"

namespace velm::gtk_host {

std::shared_ptr<HostTestHooks> host_test_hooks_from_environment();

}  // namespace velm::gtk_host
