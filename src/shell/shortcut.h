// Global shortcuts: "ctrl+shift+3" parsed into modifiers and a key.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::shell {

enum class Modifier : std::uint8_t { none = 0, shift = 1, control = 2, alt = 4, super = 8 };

[[nodiscard]] constexpr Modifier operator|(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
[[nodiscard]] constexpr bool has(Modifier set, Modifier m) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) != 0;
}

// Key codes of the standard keyboard layout, named as the W3C "code" values ("Digit3", "KeyA").
enum class Key : std::uint16_t {
    digit0,
    digit1,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
    key_a,
    key_b,
    key_c,
    key_d,
    key_e,
    key_f,
    key_g,
    key_h,
    key_i,
    key_j,
    key_k,
    key_l,
    key_m,
    key_n,
    key_o,
    key_p,
    key_q,
    key_r,
    key_s,
    key_t,
    key_u,
    key_v,
    key_w,
    key_x,
    key_y,
    key_z,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    f13,
    f14,
    f15,
    f16,
    f17,
    f18,
    f19,
    f20,
    f21,
    f22,
    f23,
    f24,
    space,
    enter,
    tab,
    escape,
    backspace,
    delete_key,
    insert,
    home,
    end,
    page_up,
    page_down,
    arrow_up,
    arrow_down,
    arrow_left,
    arrow_right,
    minus,
    equal,
    bracket_left,
    bracket_right,
    backslash,
    semicolon,
    quote,
    comma,
    period,
    slash,
    backquote,
    print_screen,
};

// "Digit3", "KeyA", "F5", "ArrowUp", ...
[[nodiscard]] std::string_view key_code_name(Key key);

struct Shortcut {
    Modifier modifiers = Modifier::none;
    Key key = Key::digit0;

    // The canonical text, modifiers in the order ctrl, alt, shift, super: "ctrl+shift+3".
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

// Case-insensitive tokens joined by "+": modifiers (ctrl/control, shift, alt/option,
// super/cmd/command/meta, commandorcontrol/cmdorctrl) and exactly one key, last ("3", "a", "f5",
// "space", "digit3", "keya", ...). The error says what was wrong.
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace quorvane::shell
