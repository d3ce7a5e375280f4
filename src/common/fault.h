#pragma once

// The program has no recovery from an internal fault (an exception that no
// part of it expects): the process ends at once, without unwinding any
// thread, so no lock is ever found abandoned by a failed holder and no
// half-done command is answered to the page.

namespace velm {

// Writes one line on standard error, "<product name>: internal fault in <where>: "
// and what the exception in flight says, then aborts. For the catch at a C
// callback boundary (GLib, GTK, WebKit, curl), where an exception must not
// unwind into the library's frames.
//
// It aborts rather than _exit: a fault is a crash, and SIGABRT makes the
// system's crash reporter keep a core dump taken at the fault, while an exit
// code would look like an ordinary end. Neither runs static destructors or
// exit handlers, and neither touches the other threads.
[[noreturn]] void end_on_fault(const char* where) noexcept;

// Makes an exception that nothing catches, in any thread (a job's, for
// example), end the process with the same one line ("in a thread").
void end_on_uncaught_faults() noexcept;

}  // namespace velm
