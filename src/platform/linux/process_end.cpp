/*
 * Flushes the C++ streams and every C stdio stream, then ends the process with _exit.
 */
#include "platform/linux/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace velm::gtk_host {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace velm::gtk_host
