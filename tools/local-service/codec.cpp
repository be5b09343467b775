/*
 * Converts between raw bytes and the text forms used in tokens, links, forms and pages. The
 * functions keep no state and take and return byte strings that may hold NUL bytes, so lengths
 * count and terminators do not. Both base64 encoders share one routine and differ in alphabet and
 * padding, while the decoder reads the standard padded form alone. Malformed base64 is refused as
 * a whole, whereas a malformed percent sequence in a form passes through as literal text.
 */
#include "codec.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quorvane::local_service {

namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_safe_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four characters of six bits each. With one byte left over, 0xFF gives the
// indexes 63 and 48: "/w==" in the padded standard form, "_w" in the URL-safe form without
// padding.
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters. Without padding this is slightly
    // more than needed.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter: a negative char would be sign-extended and spill ones
        // over the neighbouring bytes.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over yields two characters and two bytes yield three; the unused low bits are
    // zero.
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

// Returns -1 for a character that is no hex digit, which form_decode tests before it combines two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            // A plus sign is a space here; a literal plus has to arrive as %2B.
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_safe_alphabet, false); }

// Empty text decodes to an empty string, not to nullopt. Whitespace and line breaks are refused
// like other foreign characters.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pads = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int d;
            if (c == '=') {
                // Padding only in the last group's last one or two places.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pads;
                d = 0;
            } else {
                // A character after padding, as in "QQ=A", makes the text invalid.
                if (pads > 0) return std::nullopt;
                // The search covers exactly 64 characters, so a NUL byte in the text cannot match
                // the terminator of the alphabet.
                const char* p = std::char_traits<char>::find(standard_alphabet, 64, c);
                if (!p) return std::nullopt;
                d = static_cast<int>(p - standard_alphabet);
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // Each pad takes one byte off the group: "QQ==" gathers 0x410000 with two pads and yields
        // the single byte "A".
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pads < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pads < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give an index of 8 to 15 and not a
    // negative one.
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The result is the 32 raw digest bytes, not hex text; callers pass it on to hex_encode or
// base64url_encode.
std::string sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), len);
}

std::string percent_encode(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps the order and the duplicates of the fields, so the caller decides which one counts.
// Splitting happens before decoding, so %26 and %3D inside a value do not cut it.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // The bound includes the size itself: after a trailing "&" one more round sees an empty piece,
    // skips it and ends the loop.
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const auto piece = body.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c". A
            // piece without one is a name with an empty value.
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(form_decode(piece), "");
            else
                out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace quorvane::local_service
