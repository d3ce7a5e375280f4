#include "shell/startup.h"

#include <algorithm>

#include "shell/main_window.h"

namespace velm {

StartMode start_mode_from(const std::vector<std::string>& arguments) {
    const bool flagged = std::find(arguments.begin(), arguments.end(), "--background") != arguments.end();
    return flagged ? StartMode::Background : StartMode::Window;
}

void setup_app(const AppHandle& app, const Services&, StartMode) { show_main_window(app); }

void on_run_event(const AppHandle&, RunEvent&) {}

}  // namespace velm
