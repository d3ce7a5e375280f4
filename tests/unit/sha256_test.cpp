/*
 * Checks the incremental Sha256 hasher against known digests of four texts, fed in pieces of 1, 7
 * and 65,536 bytes so block boundaries fall in different places. Also checks that hex_lower prints
 * a digest as 64 lowercase hex digits.
 */
#include <gtest/gtest.h>

#include <string>

#include "download/sha256.h"

namespace velm {
namespace {

// Feeds the text in slices of piece bytes, with a shorter last slice: 10 bytes in pieces of 7 give
// slices of 7 and 3. Empty text makes no update call, so finish alone must give the empty text's
// digest.
std::string digest_of(const std::string& text, std::size_t piece) {
    Sha256 digest;
    for (std::size_t at = 0; at < text.size(); at += piece)
        digest.update(std::span<const char>(text.data() + at, std::min(piece, text.size() - at)));
    return hex_lower(digest.finish());
}

TEST(Sha256, MatchesKnownDigestsWhateverThePieces) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65'536}}) {
            // The million-byte text is fed only in 65,536-byte pieces, which avoids a million
            // single-byte update calls.
            if (c.text.size() > 100'000 && piece < 1000) continue;
            EXPECT_EQ(digest_of(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, HexLowerWritesTwoDigitsPerByteHighHalfFirst) {
    Sha256Digest digest{};
    // Byte i holds i*8. Bytes 1 and 31 are then overwritten with 0x0F and 0xFF, so a zero high
    // half and full halves both show.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
    digest[1] = 0x0F;
    digest[31] = 0xFF;
    EXPECT_EQ(hex_lower(digest), "000f101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0ff");
}

}  // namespace
}  // namespace velm
