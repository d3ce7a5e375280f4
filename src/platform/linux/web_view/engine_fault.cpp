#include "platform/linux/web_view/engine_fault.h"

#include <atomic>
#include <cstdlib>

namespace velm::gtk_host {

namespace {
std::atomic<void (*)(const char*) noexcept> fault_handler{nullptr};
}  // namespace

void set_engine_fault_handler(void (*handler)(const char* where) noexcept) { fault_handler.store(handler); }

void end_engine_on_fault(const char* where) noexcept {
    if (auto handler = fault_handler.load()) handler(where);
    std::abort();  // the handler does not return; without one there is still no way on
}

}  // namespace velm::gtk_host
