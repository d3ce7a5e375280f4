/*
 * Registers a custom URI scheme on a web context and answers each of its requests from the shell's
 * file callback, never from disk. A request is looked up only when its host equals the configured
 * one; any other host, and any path the callback does not give, gets a 404 with a plain-text body.
 * Every response, 200 or 404, carries the content security policy, its content type in both the
 * response and its headers, and nosniff. A PageSource holds host, callback and policy; WebKit
 * keeps it with the registration and deletes it through the destroy notify.
 */
#include "platform/linux/web_view/page_scheme.h"

#include <optional>
#include <utility>

#include <libsoup/soup.h>

#include "platform/linux/web_view/engine_fault.h"

namespace velm::gtk_host {

namespace {

struct PageSource {
    std::string host;
    PageFileSource files;
    std::string content_security_policy;
};

std::optional<std::string> host_of(const gchar* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return std::nullopt;
    const gchar* host = g_uri_get_host(parsed);
    std::optional<std::string> out = host ? std::optional<std::string>(host) : std::nullopt;
    g_uri_unref(parsed);
    return out;
}

void respond(WebKitURISchemeRequest* request, const PageSource& source, int status, const char* reason,
             const std::string& content_type, std::string body) {
    // The body moves to the heap and is freed by the GBytes free function, so the stream reads it
    // without a copy after this function returns.
    auto* heap_body = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap_body->data(), heap_body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, heap_body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The response takes ownership of this header set when it is attached below.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type goes into the headers as well: with nosniff, WebKit reads it from there.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", source.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    try {
        const auto& source = *static_cast<const PageSource*>(data);
        std::optional<PageResource> resource;
        std::optional<std::string> host = host_of(webkit_uri_scheme_request_get_uri(request));
        // The callback is consulted only for the configured host.
        if (host && *host == source.host) {
            resource = source.files(webkit_uri_scheme_request_get_path(request));
        }
        if (resource) {
            respond(request, source, 200, "OK", resource->content_type, std::move(resource->bytes));
        } else {
            respond(request, source, 404, "Not Found", "text/plain", "Not found");
        }
    } catch (...) {
        end_engine_on_fault("the page's file server");
    }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                          PageFileSource files, std::string content_security_policy) {
    // Freed by the destroy notify handed to WebKit with the registration.
    auto* source = new PageSource{host, std::move(files), std::move(content_security_policy)};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, source,
                                           [](gpointer data) { delete static_cast<PageSource*>(data); });
}

}  // namespace velm::gtk_host
