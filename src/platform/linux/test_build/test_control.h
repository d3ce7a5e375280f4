#pragma once

// A control channel for end-to-end tests of a test build: the tests send one
// JSON request a line on a socket they hand the process, and get one JSON
// answer a line with the same "id". It can run scripts in a window's page,
// list the windows, close one, open another, emit an event from a worker
// thread, make window creation fail, and tell the tray icons' tooltips and
// the items of an open tray menu. Test builds only. Main thread only.

#include <functional>
#include <memory>

#include "platform/linux/gtk_app_handle.h"

namespace velm::gtk_host {

// `fail_windows` is told how many of the next window creations must fail.
void start_test_control(const std::shared_ptr<GtkAppHandle>& app, int fd, std::function<void(int)> fail_windows);

}  // namespace velm::gtk_host
