#include "catalog/windows_path.h"

namespace velm {
namespace {
constexpr std::string_view separators = "\\/";
}

std::string_view windows_file_name(std::string_view path) {
    std::size_t last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view windows_parent_folder(std::string_view path) {
    std::size_t last = path.find_last_of(separators);
    if (last == std::string_view::npos) return {};
    std::size_t end = path.find_last_not_of(separators, last);
    // Only separators before the name: the parent is that root.
    if (end == std::string_view::npos) return path.substr(0, last + 1);
    // A drive ("C:\"): the root keeps one separator.
    if (path[end] == ':') return path.substr(0, end + 2);
    return path.substr(0, end + 1);
}

}  // namespace velm
