/*
 * Computes SHA-256 through an OpenSSL digest context held in a private struct; the constructor
 * initialises it, update feeds bytes, finish writes the 32-byte result, and hex_lower renders that
 * result as text.
 */
#include "download/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace velm {

struct Sha256::Context {
    EVP_MD_CTX* state = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(state); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->state == nullptr || EVP_DigestInit_ex(context_->state, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->state, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->state, digest.data(), &length);
    return digest;
}

std::string hex_lower(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // Example: byte 0xA7 gives 'a' from its high half, then '7'.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace velm
