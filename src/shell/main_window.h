#pragma once

// The program's one window, labelled "main", and the only road to it:
// show_main_window brings it forward or creates it with a fresh page.
// Main thread only (window calls are made there); a caller elsewhere posts it.

#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace velm {

// The settings of a newly created main window.
WindowSpec main_window_spec();

// Shows, un-minimises and focuses the existing main window, or creates it.
// Never fails towards the caller: a failed creation writes one line to
// standard error, and the next call tries again.
void show_main_window(const AppHandle& app);

// The second-start callback: the new start's arguments and working folder are
// ignored; it only brings the window forward.
void on_second_instance(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory);

}  // namespace velm
