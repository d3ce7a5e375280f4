#pragma once

// The program's own lines on standard error.

#include <string_view>

namespace velm {

// Writes the product's name, ": ", the message and a line break to standard
// error in one write, flushed at once, so that lines from two threads never
// interleave. Any thread.
void write_error_line(std::string_view message);

}  // namespace velm
