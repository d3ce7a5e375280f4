#pragma once

// JSON text as this program writes it. Bytes that are not UTF-8 (an OS or
// client text in another encoding) are written as U+FFFD, one for each
// maximal ill-formed subsequence, so the text is always valid JSON and its
// reader never loses it to one bad byte.

#include <string>

#include <nlohmann/json.hpp>

namespace velm {

template <class Json>
std::string json_text(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velm
