#pragma once

// Serves the page files the shell hands over to the web views under the page
// origin, with the page's content security policy on every response. Nothing
// comes from disk.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/linux/web_engine.h"

namespace velm::gtk_host {

using PageFileSource = std::function<std::optional<PageResource>(std::string_view path)>;

// Registers the scheme on the context; only `host` is served under it.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                          PageFileSource files, std::string content_security_policy);

}  // namespace velm::gtk_host
