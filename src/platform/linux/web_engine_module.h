#pragma once

// The module that holds the web engine (web_engine.h), beside the program's
// file. It is opened when the program starts, so that a package upgrade that
// replaces both files while the program waits in the tray cannot hand this
// process another build's engine; it is loaded when a window first needs it
// and stays loaded (WebKit cannot be unloaded).

#include <string>

#include "common/result.h"
#include "platform/linux/web_engine.h"

namespace velm::gtk_host {

class WebEngineModule {
public:
    // Opens the module file (empty: the shipped module); a failure is kept for load() to answer.
    static WebEngineModule beside_program(const std::string& file_name);
    ~WebEngineModule();
    WebEngineModule(WebEngineModule&& other) noexcept;
    WebEngineModule& operator=(WebEngineModule&& other) noexcept;
    WebEngineModule(const WebEngineModule&) = delete;
    WebEngineModule& operator=(const WebEngineModule&) = delete;

    // Loads the module the first time and answers its maker.
    [[nodiscard]] Result<WebEngineMaker> load();

private:
    WebEngineModule() = default;

    int fd_ = -1;
    std::string open_error_;
    WebEngineMaker maker_ = nullptr;
};

}  // namespace velm::gtk_host
