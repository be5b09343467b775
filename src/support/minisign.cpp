/*
 * Parses minisign key and signature files and checks data against them. Both parsers split the
 * text into lines, decode the base64 lines to an exact length and cut fixed-offset fields out of
 * the bytes. The parsed key and signature then go to verify, which stops at the first check that
 * fails. Failures come back as text in the `std::expected` error, and the untrusted comment is
 * dropped after its prefix has been matched.
 */
#include "support/minisign.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "support/base64.h"
#include "support/blake2b.h"
#include "support/ed25519.h"

namespace quorvane::support::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The file's lines without their LF or CRLF ends; a last line break ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Needed for a last line without a line break: npos + 1 wraps to 0, so remove_prefix would
        // remove nothing and the loop would never end.
        if (end == std::string_view::npos) break;
        // "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line that counts in
        // the callers' line checks.
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact size check is what keeps the callers' fixed offsets within the decoded bytes; `what`
// only names the field in the error text.
std::expected<Bytes, std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
    auto bytes = base64::decode(line);
    if (!bytes) return std::unexpected(fmt::format("the {} is not valid base64: {}", what, bytes.error().message));
    if (bytes->size() != size) {
        return std::unexpected(fmt::format("the {} has {} bytes, expected {}", what, bytes->size(), size));
    }
    return std::move(*bytes);
}

// Copies N bytes, with N taken from the target array. There is no bounds check, so `source` must
// hold at least offset + N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const Bytes& source, std::size_t offset) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), N, target.begin());
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::uint64_t number = 0;
    // Walks from the last byte, the most significant, to the first. An id of 01 02 followed by six
    // zero bytes becomes 0x0201 and prints as "201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
    return fmt::format("{:X}", number);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
    std::vector<std::string_view> lines = lines_of(file_text);
    // At most one comment line is removed, so a second comment or an extra blank line fails the
    // count below.
    if (!lines.empty() && lines.front().starts_with(untrusted_prefix)) lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::unexpected(std::string("a minisign public key is one comment line and one key line"));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
    // and 10 below.
    auto bytes = decode_line(lines.front(), 42, "public key");
    if (!bytes) return std::unexpected(bytes.error());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    }
    PublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
    const std::vector<std::string_view> lines = lines_of(file_text);
    if (lines.size() != 4) {
        return std::unexpected(fmt::format("a minisign signature has 4 lines, this one has {}", lines.size()));
    }
    if (!lines[0].starts_with(untrusted_prefix)) {
        return std::unexpected(fmt::format("the signature's first line does not start with \"{}\"", untrusted_prefix));
    }
    if (!lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(fmt::format("the signature's third line does not start with \"{}\"", trusted_prefix));
    }
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature stands alone, without such a header.
    auto signature_bytes = decode_line(lines[1], 74, "signature");
    if (!signature_bytes) return std::unexpected(signature_bytes.error());
    auto global_bytes = decode_line(lines[3], 64, "global signature");
    if (!global_bytes) return std::unexpected(global_bytes.error());

    Signature signature;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
    // The two tags differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (algorithm == "ED") {
        signature.algorithm = Algorithm::prehashed;
    } else if (algorithm == "Ed") {
        signature.algorithm = Algorithm::legacy;
    } else {
        return std::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    copy_into(signature.key_id, *signature_bytes, 2);
    copy_into(signature.signature, *signature_bytes, 10);
    // Copied into an owned string, so the result does not depend on the lifetime of `file_text`.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, *global_bytes, 0);
    return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, ByteView data) {
    // The id is only a label that lets a wrong key be reported by name; the signature checks below
    // decide the outcome.
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                           key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    bool valid = false;
    if (signature.algorithm == Algorithm::prehashed) {
        // In this form the digest bytes are themselves the signed message, so the file's own bytes
        // are not passed to ed25519_verify.
        const Blake2b512Digest digest = blake2b512(data);
        valid = ed25519_verify(key.key, digest, signature.signature);
    } else {
        valid = ed25519_verify(key.key, data, signature.signature);
    }
    if (!valid) return std::unexpected(std::string("the signature does not match the file"));

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    Bytes signed_comment(signature.signature.begin(), signature.signature.end());
    // The signed bytes are the 64 signature bytes followed directly by the comment, without its
    // prefix or line end; any other layout would fail the check.
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signed_comment, signature.global_signature)) {
        return std::unexpected(std::string("the signature's trusted comment does not match its global signature"));
    }
    return {};
}

}  // namespace quorvane::support::minisign
