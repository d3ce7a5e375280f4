#include "program/program_entry.h"

#include <cstdio>
#include <string>

#include "common/build_config.h"
#include "program/embedded_assets.h"
#include "shell/main_window.h"

namespace velm::program {

namespace {

std::span<const unsigned char> window_icon_png() {
    for (const auto& file : icon_files()) {
        if (file.path == "/32x32.png") return file.bytes;
    }
    return {};
}

}  // namespace

int program_main(int argc, char** argv, ShellTestOptions test_options) {
    ApplicationSpec spec;
    spec.identifier = std::string(config::identifier);
    spec.product_name = std::string(config::product_name);
    spec.version = std::string(config::version);
    spec.content_security_policy = std::string(config::content_security_policy);
    spec.page_files = page_files();
    spec.window_icon_png = window_icon_png();
    spec.arguments.assign(argv, argv + argc);
    spec.on_second_instance = on_second_instance;
    spec.on_ready = [](const AppHandle& app) { show_main_window(app); };
    spec.test = test_options;

    Status run = run_application(std::move(spec));
    // Only a failed build comes back here.
    std::string line = "error while building quor Velm: " + run.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

}  // namespace velm::program
