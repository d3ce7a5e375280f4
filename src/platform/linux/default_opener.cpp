#include "platform/linux/default_opener.h"

#include <filesystem>
#include <system_error>

#include <gio/gio.h>

namespace velm::gtk_host {

namespace {

Status failure_of(GError* error) {
    std::string text = error ? error->message : "The default program could not be started.";
    if (error) g_error_free(error);
    return fail(std::move(text));
}

bool has_dot_component(const std::filesystem::path& path) {
    for (const auto& component : path)
        if (component == "." || component == "..") return true;
    return false;
}

// The absolute path of the file at `path`, as stored where it can be. GIO drops
// "." and ".." by the text alone, which after a linked folder names another
// file than the one the kernel finds at `path`; such a folder is resolved first.
Result<std::filesystem::path> exact_file_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return fail(error.message());
    if (!has_dot_component(absolute) || !absolute.has_filename()) return absolute;
    const std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), error);
    if (error) return fail(error.message());
    return folder / absolute.filename();
}

}  // namespace

Status open_url_with_default_program(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return failure_of(error);
    return {};
}

Status open_file_with_default_program(const std::string& path) {
    Result<std::filesystem::path> exact = exact_file_path(path);
    if (!exact) return fail(exact.error());
    GFile* file = g_file_new_for_path(exact->c_str());
    GError* error = nullptr;
    GAppInfo* handler = g_file_query_default_handler(file, nullptr, &error);
    bool launched = false;
    if (handler != nullptr) {
        GList files{file, nullptr, nullptr};
        launched = g_app_info_launch(handler, &files, nullptr, &error);
        g_object_unref(handler);
    }
    g_object_unref(file);
    if (!launched) return failure_of(error);
    return {};
}

}  // namespace velm::gtk_host
