// The minisign signature format: a public-key file of two lines (an untrusted comment and the
// key), and a signature file of four (an untrusted comment, the signature, a trusted comment and
// the global signature over the signature and that comment). Signatures are Ed25519, either over
// the file itself ("Ed", minisign's legacy form) or over its BLAKE2b-512 digest ("ED", the
// prehashed form minisign makes by default).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace quorvane::support::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case hex, without leading
// zeros.
[[nodiscard]] std::string key_id_text(const KeyId& id);

// The text of a public-key file (the comment line may be missing; LF or CRLF line ends).
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The text of a signature file (a ".minisig" file).
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Checks, in order: the key id, the signature over `data`, the global signature over the
// signature and the trusted comment. The error says which check failed.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, ByteView data);

}  // namespace quorvane::support::minisign
