#pragma once

// Building and running the desktop application. The program's logic describes
// the application once at start-up (identity, page, icon and its callbacks);
// the platform builds it and runs the event loop. The Linux implementation is
// in src/platform/linux/.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/embedded_file.h"
#include "platform/page_call.h"

namespace velm {

struct RunEvent {
    enum class Kind {
        ExitRequested,  // exit_code set when the program asked with one; none when the last window closed
        Exiting,        // the loop is about to end; nothing can stop it any more
    };
    Kind kind = Kind::ExitRequested;
    std::optional<int> exit_code;

    // Only meaningful for ExitRequested: the process keeps running.
    void refuse_exit() { exit_refused = true; }
    bool exit_refused = false;
};

// Every callback runs on the main thread and gets the handle of the running application.
using SecondInstanceHandler =
    std::function<void(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;
// Answers true when the program takes the call (it then answers through the
// call's responder); false leaves the call to the shell, which answers that
// the command is unknown.
using CommandHandler = std::function<bool(const AppHandle& app, const PageCall& call)>;
using ReadyHandler = std::function<void(const AppHandle& app)>;
using RunEventHandler = std::function<void(const AppHandle& app, RunEvent& event)>;

struct ApplicationSpec {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string content_security_policy;  // sent with every page file
    std::span<const EmbeddedFile> page_files;
    std::span<const unsigned char> window_icon_png;  // the default window icon; empty: none
    std::span<const unsigned char> toast_icon_png;   // the notifications' icon; lives as long as the process
    std::string page_background;  // the page's own background colour (CSS form), shown until it paints; empty: none
    std::vector<std::string> arguments;  // the process arguments, program path first

    SecondInstanceHandler on_second_instance;
    CommandHandler on_command;
    ReadyHandler on_ready;  // once, when the event loop is ready, before any window exists
    RunEventHandler on_run_event;
};

// Builds the application and runs its event loop on the calling thread, which
// becomes the main thread. It comes back only when the build fails, with the
// reason; otherwise the process ends when the loop ends, with the exit code of
// the request that ended it (0 when it had none), without running static
// destructors under threads that may still be working.
[[nodiscard]] Status run_application(ApplicationSpec spec);

}  // namespace velm
