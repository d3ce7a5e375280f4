/*
 * Builds the application's description and runs it. The start mode comes from the arguments, the
 * registry is opened from the environment, and the registry, HTTPS client, window opener and data
 * folder are bundled into one Services value. The spec gets the build configuration, the embedded
 * page files and icons, and handlers for page commands, readiness and run events that hold their
 * own copies of Services and the shell state. run_application comes back only when the build
 * fails, so every return writes an error line and exits with status 1.
 */
#include "program/program_entry.h"

#include <string>

#include "catalog/data_dir.h"
#include "common/build_config.h"
#include "common/error_line.h"
#include "platform/regfile/file_registry.h"
#include "platform/services.h"
#include "program/embedded_assets.h"
#include "shell/commands.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "shell/velm_state.h"

namespace velm::program {

namespace {

std::span<const unsigned char> icon_file(std::string_view path) {
    // Exact path match over the embedded icons; a missing icon gives an empty span.
    for (const auto& file : icon_files()) {
        if (file.path == path) return file.bytes;
    }
    return {};
}

// The page's background (its stylesheet's --bg): a new window shows it from
// its first frame, before the page has painted.
constexpr const char* page_background = "#12172b";

int build_failed(const std::string& reason) {
    // The returned 1 becomes the process's exit status.
    write_error_line("error while building " + std::string(config::product_name) + ": " + reason);
    return 1;
}

}  // namespace

int program_main(int argc, char** argv, HttpClientFactory http) {
    ApplicationSpec spec;
    spec.arguments.assign(argv, argv + argc);
    // Read from the arguments copied into the spec, which keeps them when it is moved into
    // run_application.
    const StartMode mode = start_mode_from(spec.arguments);

    auto registry = regfile::FileRegistry::from_environment();
    // The program stops before any window is built when the registry can't be opened from the
    // environment.
    if (!registry.ok()) return build_failed(registry.error());
    // sleep_for and run keep their defaults; copies of this value share one registry and one run
    // state.
    const Services services{registry.value(), std::move(http), show_main_window, data_dir()};
    const VelmState state;

    spec.identifier = std::string(config::identifier);
    spec.product_name = std::string(config::product_name);
    spec.version = std::string(config::version);
    spec.content_security_policy = std::string(config::content_security_policy);
    spec.page_files = page_files();
    spec.window_icon_png = icon_file("/32x32.png");
    spec.toast_icon_png = icon_file("/toast.png");
    spec.page_background = page_background;
    spec.on_second_instance = on_second_instance;
    // The handlers capture by value, so each holds its own Services and state, while the registry
    // and run state behind them stay shared.
    spec.on_command = [services, state](const AppHandle& app, const PageCall& call) {
        return dispatch_command(app, services, state, call);
    };
    spec.on_ready = [services, mode](const AppHandle& app) { setup_app(app, services, mode); };
    spec.on_run_event = [services](const AppHandle& app, RunEvent& event) { on_run_event(app, services, event); };

    Status run = run_application(std::move(spec));
    // Only a failed build comes back here.
    return build_failed(run.error());
}

}  // namespace velm::program
