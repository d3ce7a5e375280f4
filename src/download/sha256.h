#pragma once

// SHA-256 over OpenSSL's EVP interface, fed piece by piece.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velm {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const char> bytes);
    // Ends the digest; call once.
    [[nodiscard]] Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// 64 lower-case hexadecimal digits, two per byte, the high half first.
[[nodiscard]] std::string hex_lower(const Sha256Digest& digest);

}  // namespace velm
