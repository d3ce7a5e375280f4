/*
 * Finds the engine module beside the running program, opens its file at once and keeps the
 * descriptor, then on the first load() maps that same open file through /proc/self/fd and resolves
 * its entry point. An open failure is not reported when it happens: its text is stored and handed
 * back by every later load(). The object owns the descriptor alone; moves pass it on and leave -1
 * behind, so exactly one destructor closes it. The maker found is cached, so the module is mapped
 * at most once per object.
 */
#include "platform/linux/web_engine_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "platform/current_executable.h"

namespace velm::gtk_host {

namespace {

constexpr const char* not_loaded_text = "The web view engine could not be loaded: ";

// The directory part of a path: "/opt/app/prog" gives "/opt/app", "/prog" gives "" (so the joined
// path becomes "/name"), and a bare name with no slash gives ".".
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

WebEngineModule WebEngineModule::beside_program(const std::string& file_name) {
    WebEngineModule module;
    Result<std::string> program = current_executable_path();
    if (!program) {
        module.open_error_ = not_loaded_text + program.error();
        return module;
    }
    // An empty name falls back to the module name fixed at build time.
    const std::string path = folder_of(*program) + "/" + (file_name.empty() ? VELM_WEB_ENGINE_MODULE : file_name);
    // O_CLOEXEC keeps this descriptor out of any child process the program starts.
    module.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (module.fd_ < 0) module.open_error_ = not_loaded_text + path + ": " + os_error_text(errno);
    return module;
}

WebEngineModule::~WebEngineModule() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object is left with fd -1 and no maker, so its destructor closes nothing.
WebEngineModule::WebEngineModule(WebEngineModule&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      open_error_(std::move(other.open_error_)),
      maker_(std::exchange(other.maker_, nullptr)) {}

// The descriptor already held is closed first; the other's is then taken over.
WebEngineModule& WebEngineModule::operator=(WebEngineModule&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        open_error_ = std::move(other.open_error_);
        maker_ = std::exchange(other.maker_, nullptr);
    }
    return *this;
}

Result<WebEngineMaker> WebEngineModule::load() {
    // Later calls answer the cached maker without touching the loader again.
    if (maker_ != nullptr) return maker_;
    if (fd_ < 0) return fail(open_error_);
    // The file opened at start, whatever now stands at its path.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd_);
    // RTLD_LOCAL keeps the module's symbols from resolving those of other libraries; RTLD_NODELETE
    // keeps it mapped whatever happens to the handle.
    void* handle = ::dlopen(opened.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return fail(not_loaded_text + std::string(reason ? reason : "unknown reason"));
    }
    void* entry = ::dlsym(handle, web_engine_entry_point);
    // maker_ stays null here, so a later load() makes the whole attempt again.
    if (entry == nullptr) return fail(not_loaded_text + std::string("it has no entry point"));
    // The descriptor stays open: the loader knows the module by that name.
    maker_ = reinterpret_cast<WebEngineMaker>(entry);
    return maker_;
}

}  // namespace velm::gtk_host
