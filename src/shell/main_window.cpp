/*
 * Describes the single window labelled "main" and brings it forward or creates it. The lookup by
 * label decides between reusing the window and creating it, so the spec and find_window must use
 * the same label.
 */
#include "shell/main_window.h"

#include <string>

#include "common/build_config.h"
#include "common/error_line.h"

namespace velm {

namespace {
// Used by both the spec and the lookup, so the two stay in step.
constexpr const char* main_window_label = "main";
}

WindowSpec main_window_spec() {
    return WindowSpec{
        .label = main_window_label,
        .page = "index.html",
        .title = std::string(config::product_name),
        .width = 560,
        .height = 760,
        .min_width = 420,
        .min_height = 480,
    };
}

void show_main_window(const AppHandle& app) {
    if (auto window = app->find_window(main_window_label)) {
        // Each step is tried whatever the one before it did; none is reported.
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        // Returning here keeps a second window from being created alongside the existing one.
        return;
    }
    Status created = app->create_window(main_window_spec());
    if (!created) write_error_line("couldn't open the window: " + created.error());
}

void on_second_instance(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory) {
    show_main_window(app);
    // The second start's arguments and folder are dropped unused.
    arguments.clear();
    working_directory.clear();
}

}  // namespace velm
