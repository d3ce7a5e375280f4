/*
 * Prefixes a message with the product name, writes it to standard error in a single fwrite, then
 * flushes.
 */
#include "common/error_line.h"

#include <cstdio>
#include <string>

#include "common/build_config.h"

namespace velm {

void write_error_line(std::string_view message) {
    std::string line(config::product_name);
    line += ": ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace velm
