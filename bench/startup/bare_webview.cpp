// The start-up baseline: a bare WebKitGTK window of the program's size that
// loads the same page files, read from a folder on disk, with nothing else
// (no bridge, no policy, no single-instance guard). Once the page has painted
// it prints the time of its first contentful paint (ms since the epoch) and
// stays open until it is ended.

#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Set from argv[1] before the first request arrives; every served path is taken from inside this
// folder.
std::string page_dir;

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = page_dir + webkit_uri_scheme_request_get_path(request);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // A file that can't be read fails the request with the read's own error, which is then freed
    // here.
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Any file that doesn't end in .js or .css is sent as HTML.
    const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                       : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                                : "text/html";
    // The stream takes the buffer and frees it with g_free once done, so contents isn't freed
    // here.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    // Drops this function's reference after the request is finished.
    g_object_unref(stream);
}

// The body of a JavaScript function. It returns the paint time in ms since the epoch (timeOrigin +
// startTime), or null before the first contentful paint exists.
constexpr const char* paint_probe =
    "const paint = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
    "return paint ? performance.timeOrigin + paint.startTime : null;";

// Declared ahead, because the answer handler schedules it again.
gboolean ask_for_paint(gpointer view);

void on_paint_answer(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // Anything other than a number (null before the paint, or a failed call) schedules another try
    // in 20 ms. Polling stops at the first number printed.
    if (value && jsc_value_is_number(value)) {
        std::printf("%.3f\n", jsc_value_to_double(value));
        // Flushed at once, so a reader of a pipe gets the time while the window stays open.
        std::fflush(stdout);
    } else {
        g_timeout_add(20, ask_for_paint, view);
    }
    if (value) g_object_unref(value);
}

gboolean ask_for_paint(gpointer view) {
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), paint_probe, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_paint_answer, nullptr);
    // Each timeout fires only once; the next try is added by the answer handler.
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Polling starts only when the load has finished.
    if (event == WEBKIT_LOAD_FINISHED) ask_for_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
    // A missing folder argument ends the run with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGE_FOLDER\n", argv[0]);
        return 2;
    }
    page_dir = argv[1];
    gtk_init(nullptr, nullptr);
    // An ephemeral context keeps no cache or storage from earlier runs, so each start is cold.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", serve_file, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's window size, so both sides paint the same area.
    gtk_window_set_default_size(GTK_WINDOW(window), 560, 760);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // Closing the window ends the main loop and the process.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
