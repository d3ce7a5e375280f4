#pragma once

// Serves the embedded page files to the web views under the page origin, with
// the page's content security policy on every response. Nothing comes from disk.

#include <span>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/embedded_file.h"

namespace velm::linux_shell {

// Registers the scheme on the context. The files must outlive the context
// (they are the executable's own tables).
void register_page_scheme(WebKitWebContext* context, const char* scheme, const char* host,
                          std::span<const EmbeddedFile> files, std::string content_security_policy);

}  // namespace velm::linux_shell
