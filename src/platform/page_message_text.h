#pragma once

// Reading the text of one message from a page as a call: {"cmd": <string>,
// "args": <object, or absent>}. The text comes from the page, so it is
// bounded before it is walked: a text too long or nested too deep is no call,
// and nothing that copies or walks a JSON value recursively ever sees it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velm {

// Far beyond any real call, whose arguments are a few short texts or a boolean.
inline constexpr std::size_t max_page_message_bytes = 1024 * 1024;
// Objects and arrays open at once, the message's own object included.
inline constexpr std::size_t max_page_message_depth = 256;

struct PageMessageCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // always an object
};

// The call the text holds, or nothing when it holds none (then the shell
// answers with its own error for a call it can't read).
[[nodiscard]] std::optional<PageMessageCall> read_page_message(std::string_view text);

}  // namespace velm
