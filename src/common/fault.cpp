/*
 * Ends the process on an internal fault with one line on standard error, then an abort.
 * end_on_fault formats that line in a stack buffer from the text of the exception in flight, turns
 * line breaks into spaces and writes it with raw write calls. end_on_uncaught_faults installs a
 * terminate handler that sends uncaught exceptions down the same path.
 */
#include "common/fault.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/build_config.h"

namespace velm {
namespace {

// No allocation on the way out: the fault may be an exhausted heap.
const char* what_is_in_flight() noexcept {
    std::exception_ptr current = std::current_exception();
    if (!current) return "no exception (std::terminate was called)";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of a type that is not std::exception";
    }
}

void write_all(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, text, size);
        // A write cut short by a signal is retried; any other failure, or a write of zero bytes,
        // ends the attempt, since nothing is left to report it.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void on_terminate() { end_on_fault("a thread"); }

}  // namespace

void end_on_fault(const char* where) noexcept {
    char line[1024];
    // Formatted here rather than by write_error_line: nothing may be allocated.
    int length = std::snprintf(line, sizeof line - 1, "%.*s: internal fault in %s: %s",
                               static_cast<int>(config::product_name.size()), config::product_name.data(), where,
                               what_is_in_flight());
    // snprintf was given 1023 bytes, and its return may exceed what fit. Capping at 1022 leaves
    // index 1022 free for the line break added below.
    std::size_t size = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof line - 2);
    // One line, whatever the exception's text holds.
    for (std::size_t i = 0; i < size; ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line[size++] = '\n';
    write_all(line, size);
    std::abort();
}

void end_on_uncaught_faults() noexcept { std::set_terminate(on_terminate); }

}  // namespace velm
