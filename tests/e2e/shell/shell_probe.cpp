// A host for the shell's end-to-end tests: the real Linux shell with a small
// page of its own and a set of test commands, so the bridge, the page serving
// and the window rule can be tried from the page without the program's logic.
//
// Test commands (all answer through the real bridge):
//   echo {value}            answers value at once
//   fail {text}             fails with text at once
//   echo_later {value}      answers value from a worker thread
//   fail_later {text}       fails with text from a worker thread
//   answer_twice            answers 1, then tries 2 (must be dropped)
//   forget                  never answers (the shell must answer for it)
//   typed {id: text, on: true/false}   answers {id, on}; wrong args get the shell's error
//   emit {event, payload}   sends an event to every page from a worker thread
//   emit_then_answer {event, payload}   on the main thread, sends an event and then answers null,
//                           as the quick commands do
//   exit {code?}            asks to exit (without a code the request is refused)
//   version                 answers the running version
//   tray_round_trip         from a worker thread: builds a menu, creates, finds,
//                           changes and removes a tray icon; answers what each step said
//   notify {title, body}    shows a notification from a worker thread; null or its error
//   throw                   throws on the main thread, as a command with a fault would
//   throw_later             throws on a worker thread that holds the call

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/build_config.h"
#include "platform/application.h"
#include "shell/main_window.h"

namespace velm::probe {
std::span<const EmbeddedFile> page_files();
std::span<const EmbeddedFile> icon_files();
}  // namespace velm::probe

namespace {

using nlohmann::json;
using velm::AppHandle;
using velm::PageCall;

json argument_or_null(const PageCall& call, const char* key) {
    auto found = call.args.find(key);
    return found == call.args.end() ? json() : *found;
}

std::string outcome(const velm::Status& status) { return status ? "ok" : "error: " + status.error(); }

// Every tray and menu call of the App, made off the main thread as the program's jobs make them.
json tray_round_trip(velm::App& app) {
    json steps = json::object();
    auto menu = app.create_menu();
    steps["menu"] = menu ? "ok" : "error: " + menu.error();
    if (!menu) return steps;
    auto open = app.create_text_item("open", "Open R&&D Notes", true, std::nullopt);
    auto separator = app.create_separator();
    steps["items"] = open && separator ? "ok" : "error";
    if (!open || !separator) return steps;
    steps["append"] = outcome(app.append_to_menu(**menu, *open));
    steps["append again"] = outcome(app.append_to_menu(**menu, *open));
    steps["append separator"] = outcome(app.append_to_menu(**menu, *separator));
    velm::TrayIconSpec spec;
    spec.id = "velm";
    spec.image = app.default_window_icon();
    spec.tooltip = "quor Velm";
    spec.menu = *menu;
    auto icon = app.create_tray_icon(spec);
    steps["icon"] = icon ? "ok" : "error: " + icon.error();
    steps["second icon"] = app.create_tray_icon(spec) ? "ok" : "refused";
    auto found = app.find_tray_icon("velm");
    steps["found"] = found ? found->id() : "none";
    steps["not found"] = app.find_tray_icon("Velm") ? "found" : "none";
    if (found) steps["tooltip"] = outcome(found->set_tooltip("quor Velm: 2 updates"));
    auto other_menu = app.create_menu();
    if (found && other_menu) steps["set menu"] = outcome(found->set_menu(*other_menu));
    app.remove_tray_icon("velm");
    steps["after removal"] = app.find_tray_icon("velm") ? "found" : "none";
    app.remove_tray_icon("velm");  // a second removal does nothing
    return steps;
}

bool handle_command(const AppHandle& app, const PageCall& call) {
    const std::string& name = call.command;
    auto responder = call.responder;
    if (name == "echo") {
        responder.resolve(argument_or_null(call, "value"));
    } else if (name == "fail") {
        responder.reject(argument_or_null(call, "text").get<std::string>());
    } else if (name == "echo_later" || name == "fail_later") {
        json value = argument_or_null(call, name == "echo_later" ? "value" : "text");
        bool succeed = name == "echo_later";
        std::thread([responder, value, succeed] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (succeed) {
                responder.resolve(value);
            } else {
                responder.reject(value.get<std::string>());
            }
        }).detach();
    } else if (name == "answer_twice") {
        responder.resolve(1);
        responder.resolve(2);
    } else if (name == "forget") {
        // Takes the call and lets the responder go unanswered.
    } else if (name == "typed") {
        auto id = velm::string_argument(call, "id");
        if (!id) {
            responder.reject(id.error());
            return true;
        }
        auto on = velm::bool_argument(call, "on");
        if (!on) {
            responder.reject(on.error());
            return true;
        }
        responder.resolve(json{{"id", *id}, {"on", *on}});
    } else if (name == "emit") {
        std::string event = argument_or_null(call, "event").get<std::string>();
        std::string payload = argument_or_null(call, "payload").dump();
        std::thread([app, event, payload, responder] {
            app->emit(event, payload);
            responder.resolve(nullptr);
        }).detach();
    } else if (name == "emit_then_answer") {
        app->emit(argument_or_null(call, "event").get<std::string>(), argument_or_null(call, "payload").dump());
        responder.resolve(nullptr);
    } else if (name == "exit") {
        json code = argument_or_null(call, "code");
        app->request_exit(code.is_number_integer() ? std::optional<int>(code.get<int>()) : std::nullopt);
        responder.resolve(nullptr);
    } else if (name == "tray_round_trip") {
        std::thread([app, responder] { responder.resolve(tray_round_trip(*app)); }).detach();
    } else if (name == "notify") {
        velm::NotificationSpec spec{argument_or_null(call, "title").get<std::string>(),
                                    argument_or_null(call, "body").get<std::string>(),
                                    "",
                                    {}};
        std::thread([app, responder, spec] {
            velm::Status shown = app->show_notification(spec);
            if (shown) {
                responder.resolve(nullptr);
            } else {
                responder.reject(shown.error());
            }
        }).detach();
    } else if (name == "throw") {
        throw std::runtime_error("the probe's command broke");
    } else if (name == "throw_later") {
        std::thread([responder] {
            if (!responder.answered()) throw std::runtime_error("the probe's job broke");
        }).detach();
    } else if (name == "version") {
        responder.resolve(app->version());
    } else {
        return false;
    }
    return true;
}

std::span<const unsigned char> window_icon() {
    for (const auto& file : velm::probe::icon_files()) {
        if (file.path == "/32x32.png") return file.bytes;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    velm::ApplicationSpec spec;
    spec.identifier = std::string(velm::config::identifier);
    spec.product_name = std::string(velm::config::product_name);
    spec.version = std::string(velm::config::version);
    spec.content_security_policy = std::string(velm::config::content_security_policy);
    spec.page_files = velm::probe::page_files();
    spec.window_icon_png = window_icon();
    spec.arguments.assign(argv, argv + argc);
    spec.on_second_instance = velm::on_second_instance;
    spec.on_ready = [](const AppHandle& app) { velm::show_main_window(app); };
    spec.on_command = handle_command;
    // Like a program that stays in the tray: a request without a code is refused.
    spec.on_run_event = [](const AppHandle&, velm::RunEvent& event) {
        if (event.kind == velm::RunEvent::Kind::ExitRequested && !event.exit_code) {
            std::cerr << "probe: refused an exit request without a code\n";
            event.refuse_exit();
        }
    };

    velm::Status run = velm::run_application(std::move(spec));
    std::cerr << "error while building the probe: " << run.error() << "\n";
    return 1;
}
