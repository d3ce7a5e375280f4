#pragma once

// Deterministic bodies of any size for download tests: the same bytes on the
// server and in the test's expectations, without holding them in memory.

#include <cstdint>
#include <string>

#include "support/https_server.h"

namespace velm::testing {

// `count` bytes of the pattern starting at `offset`.
std::string pattern_bytes(std::uint64_t offset, std::size_t count);

// SHA-256 of the first `size` pattern bytes, as 64 lower-case hex digits
// (computed with OpenSSL here, independently of the code under test).
std::string pattern_sha256(std::uint64_t size);
std::string sha256_hex_of(const std::string& bytes);

enum class Framing { ContentLength, Chunked, UntilClose };

// Serves the first `size` pattern bytes in writes of `piece` bytes.
Handler serve_pattern(std::uint64_t size, Framing framing = Framing::ContentLength, std::size_t piece = 64 * 1024);

}  // namespace velm::testing
