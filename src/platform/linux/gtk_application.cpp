// Builds and runs the application on Linux: GApplication on the session bus
// for the single-instance rule, GTK for the windows, then the main loop.

#include <memory>
#include <optional>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "common/fault.h"
#include "platform/application.h"
#include "platform/linux/gtk_app_handle.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/host_test_hooks.h"
#include "platform/linux/process_end.h"

// A GApplication that also hands the new start's startup-notification id
// (X11) or xdg-activation token (Wayland) to the running copy, so that the
// running copy may bring its window forward.
struct VelmApplication {
    GApplication parent_instance;
    // The platform data of the call from the bus being handled (an Activate
    // from the desktop), from before_emit to after_emit; main thread.
    GVariant* emitting_platform_data;
};
struct VelmApplicationClass {
    GApplicationClass parent_class;
};
G_DEFINE_TYPE(VelmApplication, velm_application, G_TYPE_APPLICATION)

static void velm_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(velm_application_parent_class)->add_platform_data(application, builder);
    const gchar* startup_id = g_getenv("DESKTOP_STARTUP_ID");
    if (startup_id != nullptr && *startup_id != '\0') {
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
    }
    const gchar* activation_token = g_getenv("XDG_ACTIVATION_TOKEN");
    if (activation_token != nullptr && *activation_token != '\0') {
        g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(activation_token));
    }
}

static void velm_application_before_emit(GApplication* application, GVariant* platform_data) {
    G_APPLICATION_CLASS(velm_application_parent_class)->before_emit(application, platform_data);
    auto* self = reinterpret_cast<VelmApplication*>(application);
    if (self->emitting_platform_data) g_variant_unref(self->emitting_platform_data);
    self->emitting_platform_data = platform_data ? g_variant_ref(platform_data) : nullptr;
}

static void velm_application_after_emit(GApplication* application, GVariant* platform_data) {
    auto* self = reinterpret_cast<VelmApplication*>(application);
    if (self->emitting_platform_data) g_variant_unref(self->emitting_platform_data);
    self->emitting_platform_data = nullptr;
    G_APPLICATION_CLASS(velm_application_parent_class)->after_emit(application, platform_data);
}

static void velm_application_class_init(VelmApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = velm_application_add_platform_data;
    G_APPLICATION_CLASS(klass)->before_emit = velm_application_before_emit;
    G_APPLICATION_CLASS(klass)->after_emit = velm_application_after_emit;
}

static void velm_application_init(VelmApplication* self) { self->emitting_platform_data = nullptr; }

namespace velm {

namespace {

struct RunState {
    std::shared_ptr<gtk_host::GtkAppHandle> app;
    std::optional<std::string> build_error;
    bool ready_posted = false;
};

void on_startup(GApplication* application, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    try {
        // Only the first copy gets here; a second start forwards without touching the display.
        if (!gtk_init_check(nullptr, nullptr)) {
            const gchar* display = g_getenv("DISPLAY");
            state->build_error = std::string("cannot open the display ") + (display ? display : "(none)");
            return;
        }
        Status built = state->app->build(application);
        if (!built) {
            state->build_error = built.error();
            return;
        }
        // The process lives until an exit request goes through, with or without windows.
        g_application_hold(application);
    } catch (...) {
        end_on_fault("the application's start-up");
    }
}

std::optional<std::string> startup_id_in(GVariant* platform_data) {
    if (platform_data == nullptr || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    std::optional<std::string> id;
    const gchar* text = nullptr;
    // GTK passes either to gtk_window_set_startup_id: a Wayland token or an X11 startup id.
    if (g_variant_lookup(platform_data, "activation-token", "&s", &text) && text != nullptr && *text != '\0') id = text;
    else if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &text) && text != nullptr) id = text;
    return id;
}

std::optional<std::string> startup_id_of(GApplicationCommandLine* command_line) {
    GVariant* platform_data = g_application_command_line_get_platform_data(command_line);
    std::optional<std::string> id = startup_id_in(platform_data);
    if (platform_data) g_variant_unref(platform_data);
    return id;
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    try {
        if (g_application_command_line_get_is_remote(command_line)) {
            int count = 0;
            gchar** argv = g_application_command_line_get_arguments(command_line, &count);
            std::vector<std::string> arguments(argv, argv + count);
            g_strfreev(argv);
            const gchar* cwd = g_application_command_line_get_cwd(command_line);
            state->app->hand_over_second_start(std::move(arguments), cwd ? cwd : "", startup_id_of(command_line));
        } else if (!state->ready_posted) {
            state->ready_posted = true;
            // Queued, so that it runs once the loop is going.
            std::weak_ptr<gtk_host::GtkAppHandle> weak = state->app;
            gtk_host::post_to_main_loop([weak] {
                if (auto app = weak.lock()) app->run_ready_step();
            });
        }
    } catch (...) {
        end_on_fault("the hand-over of a start");
    }
    return 0;  // the second start ends with this code
}

// The desktop's Activate (org.freedesktop.Application) is a start without
// arguments: it is handed over like a second start, so it shows the window.
void on_activate(GApplication* application, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    try {
        auto* self = reinterpret_cast<VelmApplication*>(application);
        state->app->hand_over_second_start({}, "", startup_id_in(self->emitting_platform_data));
    } catch (...) {
        end_on_fault("the desktop's activation");
    }
}

}  // namespace

Status run_application(ApplicationSpec spec) {
    end_on_uncaught_faults();
    gtk_host::mark_main_thread();
    g_set_prgname(spec.identifier.c_str());
    g_set_application_name(spec.product_name.c_str());

    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    std::shared_ptr<gtk_host::HostTestHooks> test_hooks = gtk_host::host_test_hooks();
    if (test_hooks && test_hooks->many_instances()) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    GApplication* application = G_APPLICATION(
        g_object_new(velm_application_get_type(), "application-id", spec.identifier.c_str(), "flags", flags, nullptr));
    std::vector<std::string> arguments = spec.arguments;

    RunState state;
    state.app = std::make_shared<gtk_host::GtkAppHandle>(std::move(spec), test_hooks);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), &state);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &state);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &state);

    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        std::string text = error ? error->message : "the application could not be registered";
        if (error) g_error_free(error);
        return fail(std::move(text));
    }
    if (state.build_error) return fail(*state.build_error);

    bool remote = g_application_get_is_remote(application);
    if (!remote && test_hooks) {
        if (Status attached = test_hooks->attach(state.app); !attached) return attached;
    }

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = g_application_run(application, static_cast<int>(arguments.size()), argv.data());
    gtk_host::end_process(remote ? status : state.app->exit_code());
}

}  // namespace velm
