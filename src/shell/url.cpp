/*
 * Checks an absolute URL and rebuilds it in a normal form, then answers questions about its host.
 * parse_url cleans the input, splits off scheme, authority, path, query and fragment in turn, and
 * appends each to the output with its own set of characters to escape. host_of searches that
 * finished text again, and is_secure_web_url combines its answer with the scheme, so both expect a
 * ParsedUrl that parse_url produced.
 */
#include "shell/url.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace quorvane::shell {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
// Unlike is_c0_or_space this leaves out the space and takes in DEL; callers that must not let a
// space through name it themselves.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// These schemes must have a host, get "/" for an empty path and have their host lower-cased. The
// comparison is exact, so the scheme has to be in lower case already.
bool is_special(std::string_view scheme) {
    static constexpr std::array<std::string_view, 5> special{"http", "https", "ws", "wss", "ftp"};
    for (auto s : special) {
        if (scheme == s) return true;
    }
    return false;
}

void append_encoded(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

// Percent-encodes controls, non-ASCII bytes and the characters in `extra`, as browsers do.
void append_part(std::string& out, std::string_view part, std::string_view extra) {
    for (char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        // "%" is in none of the sets passed as `extra`, so escapes already present stay as they
        // are: "%20" does not become "%2520".
        if (is_control(c) || c >= 0x80 || extra.find(ch) != std::string_view::npos) {
            append_encoded(out, c);
        } else {
            out += ch;
        }
    }
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view input) {
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    for (char c : input) {
        // Tabs and line breaks go wherever they stand, even inside the scheme; spaces within the
        // text stay and are escaped or refused later.
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    if (text.empty()) return std::unexpected(std::string("empty URL"));

    std::size_t colon = 0;
    if (!is_alpha(text[0])) return std::unexpected(fmt::format("\"{}\" is not an absolute URL", text));
    while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                   text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon == text.size() || text[colon] != ':') {
        return std::unexpected(fmt::format("\"{}\" is not an absolute URL (no scheme)", text));
    }
    ParsedUrl url;
    for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(text[i]);
    const bool special = is_special(url.scheme);
    std::string_view rest = std::string_view(text).substr(colon + 1);

    std::string out = url.scheme + ":";
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // The authority runs to the first of these, or to the end of the text if there is none.
        const std::size_t end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        for (char ch : authority) {
            const auto c = static_cast<unsigned char>(ch);
            if (is_control(c) || c == ' ' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '|' ||
                ch == '"' || ch == '[' || ch == ']') {
                return std::unexpected(fmt::format("\"{}\" has an invalid host", text));
            }
        }
        if (special && authority.empty()) return std::unexpected(fmt::format("\"{}\" has no host", text));
        out += "//";
        if (special) {
            // Lower case, but not the hex digits of an escape: "%FF" stays as written, so that
            // a parsed URL parses to itself again.
            std::string host;
            for (std::size_t i = 0; i < authority.size(); ++i) {
                // The bound keeps both digits inside the authority. The three characters are
                // copied together, and i moves on by 2 here and 1 in the loop header.
                if (authority[i] == '%' && i + 2 < authority.size() && is_hex(authority[i + 1]) &&
                    is_hex(authority[i + 2])) {
                    host += authority.substr(i, 3);
                    i += 2;
                } else {
                    host += lower(authority[i]);
                }
            }
            append_part(out, host, "");
        } else {
            append_part(out, authority, "");
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (special) {
        return std::unexpected(fmt::format("\"{}\" has no host", text));
    }

    // The fragment is cut off before the query is sought, because a "?" after "#" belongs to the
    // fragment: "/a#b?c" has no query.
    const std::size_t hash = rest.find('#');
    std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
    std::string_view before = rest.substr(0, hash);
    const std::size_t question = before.find('?');
    std::string_view query = question == std::string_view::npos ? std::string_view() : before.substr(question + 1);
    std::string_view path = before.substr(0, question);

    if (special && path.empty()) out += '/';
    append_part(out, path, " \"<>`{}");
    // Tests for the mark, not for an empty query, so "/a?" keeps its "?"; the fragment is handled
    // likewise.
    if (question != std::string_view::npos) {
        out += '?';
        append_part(out, query, special ? " \"<>'" : " \"<>");
    }
    if (hash != std::string_view::npos) {
        out += '#';
        append_part(out, fragment, " \"<>`");
    }
    url.text = std::move(out);
    return url;
}

// The result points into url.text, so it must not outlive `url`. It is empty where there is no
// "://", as in "mailto:a".
std::string_view host_of(const ParsedUrl& url) {
    const std::string_view text = url.text;
    const auto start = text.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view authority = text.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
    if (host.size() == 9) {
        std::string lowered;
        for (char c : host) lowered += lower(c);
        if (lowered == "localhost") return true;
    }
    std::array<unsigned, 4> octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const auto dot = host.find('.');
        // The first three parts must be followed by a dot and the fourth must not, so exactly four
        // parts pass; the short form "127.1" is refused.
        if ((i + 1 < octets.size()) != (dot != std::string_view::npos)) return false;
        const std::string_view part = host.substr(0, dot);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), octets[i]);
        // A leading zero is refused because some readers take such a number as octal. Comparing
        // `end` catches trailing characters, as in "1a", and ec catches a number too large for
        // unsigned.
        if (part.empty() || (part.size() > 1 && part.front() == '0') || ec != std::errc{} ||
            end != part.data() + part.size() || octets[i] > 255) {
            return false;
        }
        if (dot != std::string_view::npos) host.remove_prefix(dot + 1);
    }
    return octets[0] == 127;
}

bool is_secure_web_url(const ParsedUrl& url) {
    const std::string_view host = host_of(url);
    // With https any host will do as long as there is one; with http the host must be loopback,
    // and an empty host is not.
    if (url.scheme == "https") return !host.empty();
    return url.scheme == "http" && is_loopback_host(host);
}

}  // namespace quorvane::shell
