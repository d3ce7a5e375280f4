#pragma once

// The engine's callbacks end the process on a fault as the rest of the shell
// does, through the function the shell hands over when the module is loaded.

namespace velm::gtk_host {

void set_engine_fault_handler(void (*handler)(const char* where) noexcept);

// For the catch at a WebKit or GLib callback; writes the shell's fault line and aborts.
[[noreturn]] void end_engine_on_fault(const char* where) noexcept;

}  // namespace velm::gtk_host
