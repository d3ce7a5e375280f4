#include "shell/commands.h"

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/page_call.h"
#include "shell/command_jobs.h"
#include "shell/inline_commands.h"
#include "shell/notify_settings.h"
#include "shell/notify_switch.h"

namespace velm {
namespace {

using Command = PageAnswer (*)(const AppHandle&, const Services&, const VelmState&, const PageCall&);

struct NamedCommand {
    std::string_view name;
    Command run;
};

// A page argument that is missing or of another type is answered before any work.
template <class Work>
PageAnswer with_string_argument(const PageCall& call, std::string_view key, Work&& work) {
    Result<std::string> value = string_argument(call, key);
    if (!value) return PageAnswer::error(value.error());
    return std::forward<Work>(work)(*value);
}

// Run to their end on the main thread.
constexpr NamedCommand inline_commands[] = {
    {"open_app",
     [](const AppHandle& app, const Services& services, const VelmState& state, const PageCall& call) {
         return with_string_argument(call, "id", [&](const std::string& id) {
             return PageAnswer::from(open_app(*app, *services.registry, *state.catalog, id));
         });
     }},
    {"open_page",
     [](const AppHandle& app, const Services&, const VelmState&, const PageCall& call) {
         return with_string_argument(call, "url",
                                     [&](const std::string& url) { return PageAnswer::from(open_page(*app, url)); });
     }},
    {"get_settings",
     [](const AppHandle&, const Services& services, const VelmState&, const PageCall&) {
         return PageAnswer::value(notify_settings_json(get_settings(services.data_dir)));
     }},
    {"uninstall_app",
     [](const AppHandle& app, const Services& services, const VelmState& state, const PageCall& call) {
         return with_string_argument(call, "id", [&](const std::string& id) {
             return PageAnswer::from(uninstall_app(*app, *services.registry, *state.catalog, id));
         });
     }},
    {"cancel_install",
     [](const AppHandle&, const Services&, const VelmState& state, const PageCall& call) {
         return with_string_argument(call, "id", [&](const std::string& id) {
             cancel_install(*state.installs, id);
             return PageAnswer::null();
         });
     }},
};

// Moved onto a thread of their own at once (set_notify, which also keeps its
// place in line, is handled apart).
constexpr NamedCommand job_commands[] = {
    {"load_catalog", [](const AppHandle& app, const Services& services, const VelmState& state,
                        const PageCall&) { return load_catalog_command(app, services, state); }},
    {"refresh_installed", [](const AppHandle& app, const Services& services, const VelmState& state,
                             const PageCall&) { return refresh_installed_command(app, services, state); }},
    {"install_app", install_app_command},
    {"install_velm", [](const AppHandle& app, const Services& services, const VelmState& state,
                        const PageCall&) { return install_velm_command(app, services, state); }},
};

constexpr std::string_view set_notify_name = "set_notify";

template <std::size_t N>
Command find_command(const NamedCommand (&table)[N], std::string_view name) {
    for (const NamedCommand& entry : table) {
        if (entry.name == name) return entry.run;
    }
    return nullptr;
}

// Runs `task` on a detached thread of the run, which answers the call with
// its result. When no thread can be made, the system's description answers instead.
void answer_on_own_thread(const Services& services, const PageCall& call, std::function<PageAnswer()> task) {
    Status started =
        services.run->threads.start([responder = call.responder, task = std::move(task)] { responder.send(task()); });
    if (!started) call.responder.reject(started.error());
}

}  // namespace

bool dispatch_command(const AppHandle& app, const Services& services, const VelmState& state, const PageCall& call) {
    if (Command run = find_command(inline_commands, call.command)) {
        call.responder.send(run(app, services, state, call));
        return true;
    }
    if (Command run = find_command(job_commands, call.command)) {
        answer_on_own_thread(services, call,
                             [app, services, state, call, run] { return run(app, services, state, call); });
        return true;
    }
    if (call.command == set_notify_name) {
        // The place is taken here, on the main thread, so the line keeps the calls' order.
        auto place = std::make_shared<const TurnLine::Place>(services.run->notify_switches);
        answer_on_own_thread(services, call,
                             [app, services, call, place] { return set_notify_command(app, services, call, *place); });
        return true;
    }
    return false;
}

}  // namespace velm
