#include "platform/linux/default_opener.h"

#include <gio/gio.h>

namespace velm::linux_shell {

namespace {

// A URI scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_uri_scheme(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!g_ascii_isalpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

Status open_with_default_program(const std::string& path_or_url) {
    std::string uri;
    if (has_uri_scheme(path_or_url)) {
        uri = path_or_url;
    } else {
        GFile* file = g_file_new_for_path(path_or_url.c_str());
        gchar* file_uri = g_file_get_uri(file);
        uri = file_uri;
        g_free(file_uri);
        g_object_unref(file);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "The default program could not be started.";
        if (error) g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace velm::linux_shell
