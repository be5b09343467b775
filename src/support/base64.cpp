/*
 * Turns bytes into base64 text and back, for two alphabets that differ in their last two symbols
 * and in padding. The public functions only choose an alphabet and a padding rule; append_with
 * does the encoding and decode_with the decoding. Decoding looks symbols up in tables that are
 * derived from the same alphabets at compile time, so the two directions cannot drift apart.
 */
#include "support/base64.h"

#include <fmt/format.h>

#include <array>

namespace quorvane::support::base64 {

namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

enum class Padding { required, none };

void append_with(std::string& out, ByteView bytes, std::string_view alphabet, Padding padding) {
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without
    // padding this is slightly more than needed.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one 24-bit number, read as four 6-bit indexes: "Man" is 0x4D616E, which
        // gives 19, 22, 5, 46 and so "TWFu".
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero, so the unused low bits of the last symbol are zero: "M"
        // gives 19 and 16, "TQ". decode_with insists on those zeros.
        const std::uint32_t n = bytes[i] << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (padding == Padding::required) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        if (padding == Padding::required) out += "=";
    }
}

std::string encode_with(ByteView bytes, std::string_view alphabet, Padding padding) {
    std::string out;
    append_with(out, bytes, alphabet, padding);
    return out;
}

constexpr std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    // Zero is the value of "A", so bytes outside the alphabet need a mark of their own.
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto standard_reverse = reverse(standard_alphabet);
constexpr auto url_safe_reverse = reverse(url_safe_alphabet);

std::unexpected<DecodeError> error(std::string message) { return std::unexpected(DecodeError{std::move(message)}); }

std::expected<Bytes, DecodeError> decode_with(std::string_view text, const std::array<std::int8_t, 256>& table,
                                              Padding padding) {
    std::size_t symbols = text.size();
    if (padding == Padding::required) {
        if (text.size() % 4 != 0) {
            return error(fmt::format("invalid base64 length {}: not a multiple of 4", text.size()));
        }
        while (symbols > 0 && text.size() - symbols < 2 && text[symbols - 1] == '=') --symbols;
    }
    // A single symbol left over holds 6 bits, too few for a byte.
    if (symbols % 4 == 1) {
        return error(fmt::format("invalid base64 length {}", text.size()));
    }
    if (padding == Padding::required && symbols % 4 != 0 && text.size() - symbols != 4 - symbols % 4) {
        return error("invalid base64 padding");
    }

    Bytes out;
    // Covers the longest result: 7 symbols reserve 1 * 3 + 2 = 5 bytes, exactly what they decode
    // to.
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::int8_t v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            return error(fmt::format("invalid base64 symbol {:?} at offset {}", text[i], i));
        }
        // Old bits may fall off the top of acc, since at most 12 bits are pending here.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over in the last symbol must be zero, so every text has one decoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "TQ==" decodes to "M", but "TR==" leaves the bits 0001 behind and fails here.
        return error(fmt::format("invalid base64: non-zero trailing bits at offset {}", symbols - 1));
    }
    return out;
}

}  // namespace

std::string encode(ByteView bytes) { return encode_with(bytes, standard_alphabet, Padding::required); }

void append_encoded(std::string& out, ByteView bytes) { append_with(out, bytes, standard_alphabet, Padding::required); }

std::string encode_url_safe(ByteView bytes) { return encode_with(bytes, url_safe_alphabet, Padding::none); }

std::expected<Bytes, DecodeError> decode(std::string_view text) {
    return decode_with(text, standard_reverse, Padding::required);
}

std::expected<Bytes, DecodeError> decode_url_safe(std::string_view text) {
    return decode_with(text, url_safe_reverse, Padding::none);
}

}  // namespace quorvane::support::base64
