// BLAKE2b-512 and Ed25519 on Windows (libgcrypt), with the published test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blake2b.h"
#include "support/ed25519.h"
#include "support/hex.h"

namespace quorvane::support {
namespace {

// Turns two hex digits at a time into a byte, so "af82" gives 0xaf and 0x82. An empty string gives
// no bytes, which the first signature case needs for its empty message; a single digit left at the
// end is ignored.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Blake2b, KnownVectors) {
    EXPECT_EQ(hex::encode_lower(blake2b512(as_bytes(std::string_view("abc")))),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // A default view has no bytes, so this checks the digest of empty input.
    EXPECT_EQ(hex::encode_lower(blake2b512(ByteView())),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

// The fields are hex text: 64 digits for a 32-byte key and 128 digits for a 64-byte signature.
struct SignatureCase {
    std::string public_key;
    std::string message;
    std::string signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const SignatureCase rfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

// Takes each valid triple and changes one part at a time, so that a refusal can be put down to
// that part alone.
TEST(Ed25519, AcceptsValidSignaturesAndRefusesAnyChange) {
    for (const auto& c : rfc8032) {
        const auto key = bytes_of(c.public_key);
        const auto message = bytes_of(c.message);
        auto signature = bytes_of(c.signature);
        EXPECT_TRUE(ed25519_verify(key, message, signature)) << c.public_key;

        // Even a zero byte at the end has to count: the empty message of the first case becomes
        // the single byte 00.
        auto other_message = message;
        other_message.push_back(0x00);
        EXPECT_FALSE(ed25519_verify(key, other_message, signature));
        // Flips the lowest bit of one byte. The same XOR below flips it back, so that the
        // wrong-key check runs with the valid signature again.
        signature[10] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(key, message, signature));
        signature[10] ^= 0x01;
        // A well-formed key of another case: the first case borrows the second's, the others
        // borrow the first's.
        EXPECT_FALSE(ed25519_verify(
            bytes_of(rfc8032[0].public_key == c.public_key ? rfc8032[1].public_key : rfc8032[0].public_key), message,
            signature));
        // Wrong sizes are refused, never read past.
        EXPECT_FALSE(ed25519_verify(ByteView(key.data(), 31), message, signature));
        // One byte short of the 64 that a signature has.
        EXPECT_FALSE(ed25519_verify(key, message, ByteView(signature.data(), 63)));
    }
}

}  // namespace
}  // namespace quorvane::support
