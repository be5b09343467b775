/*
 * Reads shortcut text such as "Ctrl+Shift+3" into a modifier set and a key, and writes both back
 * as text. parse_shortcut splits at "+", lower-cases each part and offers it first to
 * parse_modifier, then to parse_key; to_string goes the other way through key_token, and its text
 * parses back to an equal shortcut. Digits, letters and function keys are computed from their
 * position in the Key enum, so each of those three runs must stay unbroken and in order, with
 * digit0 at zero. The other keys come from tables.
 */
#include "shell/shortcut.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace quorvane::shell {

namespace {

struct KeyName {
    Key key;
    std::string_view code;   // W3C code value
    std::string_view token;  // canonical lower-case token in shortcut texts
};

// Digits, letters and function keys are generated below; these are the named keys.
constexpr std::array<KeyName, 26> named_keys{{
    {Key::space, "Space", "space"},
    {Key::enter, "Enter", "enter"},
    {Key::tab, "Tab", "tab"},
    {Key::escape, "Escape", "escape"},
    {Key::backspace, "Backspace", "backspace"},
    {Key::delete_key, "Delete", "delete"},
    {Key::insert, "Insert", "insert"},
    {Key::home, "Home", "home"},
    {Key::end, "End", "end"},
    {Key::page_up, "PageUp", "pageup"},
    {Key::page_down, "PageDown", "pagedown"},
    {Key::arrow_up, "ArrowUp", "up"},
    {Key::arrow_down, "ArrowDown", "down"},
    {Key::arrow_left, "ArrowLeft", "left"},
    {Key::arrow_right, "ArrowRight", "right"},
    {Key::minus, "Minus", "-"},
    {Key::equal, "Equal", "="},
    {Key::bracket_left, "BracketLeft", "["},
    {Key::bracket_right, "BracketRight", "]"},
    {Key::backslash, "Backslash", "\\"},
    {Key::semicolon, "Semicolon", ";"},
    {Key::quote, "Quote", "'"},
    {Key::comma, "Comma", ","},
    {Key::period, "Period", "."},
    {Key::slash, "Slash", "/"},
    {Key::backquote, "Backquote", "`"},
}};

// Further spellings accepted on input. The "printscreen" row is the one parse_key depends on for
// that key, since named_keys has no entry for it.
constexpr std::array<std::pair<std::string_view, Key>, 15> key_aliases{{
    {"esc", Key::escape},
    {"return", Key::enter},
    {"del", Key::delete_key},
    {"arrowup", Key::arrow_up},
    {"arrowdown", Key::arrow_down},
    {"arrowleft", Key::arrow_left},
    {"arrowright", Key::arrow_right},
    {"minus", Key::minus},
    {"equal", Key::equal},
    {"comma", Key::comma},
    {"period", Key::period},
    {"slash", Key::slash},
    {"semicolon", Key::semicolon},
    {"printscreen", Key::print_screen},
    {"backquote", Key::backquote},
}};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7F become where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Unchecked arithmetic on the enum: callers must keep n inside the run that starts at `first`, or
// another key comes out.
Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// Expects a token already in lower case; "A" or "F5" would match nothing here. Computed keys are
// tried first, then the tables, and nullopt means no key has that spelling.
std::optional<Key> parse_key(const std::string& token) {
    auto digit = [](std::string_view s) -> std::optional<int> {
        if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
        return std::nullopt;
    };
    auto letter = [](std::string_view s) -> std::optional<int> {
        if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'z') return s[0] - 'a';
        return std::nullopt;
    };
    if (auto d = digit(token)) return offset(Key::digit0, *d);
    // "digit3" leaves "3" and gives digit3. A bare "digit" or "digit12" leaves text that is not
    // one character long, so it falls through and ends as unknown.
    if (token.starts_with("digit")) {
        if (auto d = digit(std::string_view(token).substr(5))) return offset(Key::digit0, *d);
    }
    if (auto l = letter(token)) return offset(Key::key_a, *l);
    if (token.starts_with("key")) {
        if (auto l = letter(std::string_view(token).substr(3))) return offset(Key::key_a, *l);
    }
    // A lone "f" has already been taken as the letter. No table spelling starts with "f", so a
    // failure in this branch can return at once without a look at the tables.
    if (token.size() >= 2 && token[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < token.size(); ++i) {
            // Testing n before it is multiplied keeps it from overflowing on long digit runs: n is
            // at most 24 here, so the next value is at most 249. "f250" stops at its third digit,
            // with n at 25.
            if (token[i] < '0' || token[i] > '9' || n > 24) return std::nullopt;
            n = n * 10 + (token[i] - '0');
        }
        // Refuses a leading zero, so "f05" is no key, while "f5" gives n = 5 and the key four
        // places after f1.
        if (token[1] != '0' && n >= 1 && n <= 24) return offset(Key::f1, n - 1);
        return std::nullopt;
    }
    for (const auto& named : named_keys) {
        // Either column matches: "up" and "arrowup" both give arrow_up, "[" and "bracketleft" both
        // give bracket_left.
        if (token == named.token || token == lower(named.code)) return named.key;
    }
    for (const auto& [alias, key] : key_aliases) {
        if (token == alias) return key;
    }
    return std::nullopt;
}

std::optional<Modifier> parse_modifier(const std::string& token) {
    // The combined spellings mean control on every system, whereas "cmd" or "command" alone means
    // super below.
    if (token == "ctrl" || token == "control" || token == "commandorcontrol" || token == "cmdorctrl" ||
        token == "commandorctrl" || token == "cmdorcontrol")
        return Modifier::control;
    if (token == "shift") return Modifier::shift;
    if (token == "alt" || token == "option") return Modifier::alt;
    if (token == "super" || token == "cmd" || token == "command" || token == "meta") return Modifier::super;
    return std::nullopt;
}

// The inverse of parse_key: whatever this returns for an enumerator of Key, parse_key maps back to
// the same key. A key added to the enum needs a row in named_keys or a branch here, and a spelling
// that parse_key accepts.
std::string key_token(Key key) {
    const int k = static_cast<int>(key);
    if (key >= Key::digit0 && key <= Key::digit9) return std::string(1, static_cast<char>('0' + k));
    if (key >= Key::key_a && key <= Key::key_z) {
        // For key_c the distance from key_a is 2, which gives "c".
        return std::string(1, static_cast<char>('a' + (k - static_cast<int>(Key::key_a))));
    }
    if (key >= Key::f1 && key <= Key::f24) return fmt::format("f{}", k - static_cast<int>(Key::f1) + 1);
    if (key == Key::print_screen) return "printscreen";
    for (const auto& named : named_keys) {
        if (named.key == key) return std::string(named.token);
    }
    // Reached only by a value that is no enumerator of Key; parse_key does not accept "?".
    return "?";
}

}  // namespace

// Returns a view, so the generated names live in static arrays, built once on the first call; a
// view into a local string would dangle. The named keys' views point at string literals.
std::string_view key_code_name(Key key) {
    static const std::array<std::string, 10> digits = [] {
        std::array<std::string, 10> out;
        for (int i = 0; i < 10; ++i) out[static_cast<std::size_t>(i)] = fmt::format("Digit{}", i);
        return out;
    }();
    static const std::array<std::string, 26> letters = [] {
        std::array<std::string, 26> out;
        for (int i = 0; i < 26; ++i)
            out[static_cast<std::size_t>(i)] = fmt::format("Key{}", static_cast<char>('A' + i));
        return out;
    }();
    static const std::array<std::string, 24> functions = [] {
        std::array<std::string, 24> out;
        for (int i = 0; i < 24; ++i) out[static_cast<std::size_t>(i)] = fmt::format("F{}", i + 1);
        return out;
    }();
    const int k = static_cast<int>(key);
    // Indexes with the raw enum value, which works only while digit0 is zero; the letters and
    // function keys below subtract their first key instead.
    if (key >= Key::digit0 && key <= Key::digit9) return digits[static_cast<std::size_t>(k)];
    if (key >= Key::key_a && key <= Key::key_z)
        return letters[static_cast<std::size_t>(k - static_cast<int>(Key::key_a))];
    if (key >= Key::f1 && key <= Key::f24) return functions[static_cast<std::size_t>(k - static_cast<int>(Key::f1))];
    if (key == Key::print_screen) return "PrintScreen";
    for (const auto& named : named_keys) {
        if (named.key == key) return named.code;
    }
    return "Unidentified";
}

// The fixed order makes equal shortcuts give equal text, however they were typed: "Shift+Ctrl+3"
// comes back as "ctrl+shift+3".
std::string Shortcut::to_string() const {
    std::string out;
    if (has(modifiers, Modifier::control)) out += "ctrl+";
    if (has(modifiers, Modifier::alt)) out += "alt+";
    if (has(modifiers, Modifier::shift)) out += "shift+";
    if (has(modifiers, Modifier::super)) out += "super+";
    return out + key_token(key);
}

// Stops at the first part that does not fit and returns a message quoting the text as given.
// Spaces are not trimmed, so "ctrl + a" fails on the part "ctrl ", which is neither modifier nor
// key.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty shortcut"));
    Shortcut shortcut;
    std::optional<Key> key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        // A "+" right after a separator is the plus key itself, which we do not offer.
        const std::string token =
            lower(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (token.empty()) return std::unexpected(fmt::format("empty part in shortcut \"{}\"", text));
        // Once a key is set, any further part ends here, a modifier too: "a+ctrl" is refused just
        // as "a+b" is. This is what forces the key to be last.
        if (key) return std::unexpected(fmt::format("shortcut \"{}\" has more than one key", text));
        if (auto modifier = parse_modifier(token)) {
            // Compares flags, not spellings, so "ctrl+control" counts as given twice.
            if (has(shortcut.modifiers, *modifier)) {
                return std::unexpected(fmt::format("modifier \"{}\" given twice in shortcut \"{}\"", token, text));
            }
            shortcut.modifiers = shortcut.modifiers | *modifier;
        } else if (auto parsed = parse_key(token)) {
            key = parsed;
        } else {
            return std::unexpected(fmt::format("unknown key \"{}\" in shortcut \"{}\"", token, text));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
        // A trailing "+" leaves nothing to read: in "ctrl+" start becomes 5, the length of the
        // text.
        if (start == text.size()) return std::unexpected(fmt::format("empty part in shortcut \"{}\"", text));
    }
    // Modifiers alone, such as "ctrl+shift", reach this point without a key.
    if (!key) return std::unexpected(fmt::format("shortcut \"{}\" has no key", text));
    shortcut.key = *key;
    return shortcut;
}

}  // namespace quorvane::shell
