/*
 * Produces a fixed pseudo-random byte sequence addressed by offset. One block of period bytes is
 * generated once and repeated, so pattern_bytes can cut any slice without building what comes
 * before it. pattern_sha256 hashes the leading bytes slice by slice with OpenSSL. serve_pattern
 * streams the same slices to a client in the chosen framing.
 */
#include "support/pattern_body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velm::testing {
namespace {

// A period that is no power of two, so reads of any aligned size see the
// pattern shift from one piece to the next.
constexpr std::size_t period = 65'521;

const std::array<char, period>& pattern_block() {
    // Generated on first use: each byte takes a 32-bit shift-and-xor step and keeps the low 8
    // bits. The fixed seed gives the same block in every process.
    static const std::array<char, period> block = [] {
        std::array<char, period> bytes{};
        std::uint32_t state = 0x9e3779b9u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state & 0xff);
        }
        return bytes;
    }();
    return block;
}

std::string to_hex(const unsigned char* digest, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High nibble first, so a byte 0xa5 becomes "a5".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

}  // namespace

std::string pattern_bytes(std::uint64_t offset, std::size_t count) {
    const auto& block = pattern_block();
    std::string bytes;
    bytes.reserve(count);
    // Example: offset 65'520, count 3. Position is 65'520, so the first pass takes 1 byte up to
    // the block's end. Position then resets to 0 and the second pass takes 2.
    std::size_t position = static_cast<std::size_t>(offset % period);
    while (bytes.size() < count) {
        const std::size_t take = std::min(count - bytes.size(), period - position);
        bytes.append(block.data() + position, take);
        position = 0;
    }
    return bytes;
}

std::string pattern_sha256(std::uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::uint64_t done = 0;
    while (done < size) {
        // Taking 1 MiB at a time keeps memory bounded. Because slices are cut by offset, their
        // concatenation equals the whole sequence, and so does the digest.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
        const std::string piece = pattern_bytes(done, count);
        EVP_DigestUpdate(context.get(), piece.data(), piece.size());
        done += count;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return to_hex(digest, length);
}

std::string sha256_hex_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return to_hex(digest, length);
}

Handler serve_pattern(std::uint64_t size, Framing framing, std::size_t piece) {
    return [size, framing, piece](HttpsExchange& exchange) {
        HeaderList headers;
        // UntilClose sends neither header, so the body ends when the connection closes.
        if (framing == Framing::ContentLength) headers.emplace_back("Content-Length", std::to_string(size));
        if (framing == Framing::Chunked) headers.emplace_back("Transfer-Encoding", "chunked");
        if (!exchange.send_head(200, headers)) return;
        std::uint64_t sent = 0;
        while (sent < size) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, piece));
            const std::string bytes = pattern_bytes(sent, count);
            const bool ok = framing == Framing::Chunked ? exchange.send_chunk(bytes) : exchange.send(bytes);
            // A failed send means the client is gone, and the handler stops without ending the
            // chunks.
            if (!ok) return;
            sent += count;
        }
        if (framing == Framing::Chunked) exchange.end_chunks();
    };
}

}  // namespace velm::testing
