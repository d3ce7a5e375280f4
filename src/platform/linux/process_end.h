#pragma once

// The end of the process once its exit is decided.

namespace velm::gtk_host {

// Flushes the standard streams and ends the process with `code`, without
// static destructors: detached threads may still be running.
[[noreturn]] void end_process(int code);

}  // namespace velm::gtk_host
