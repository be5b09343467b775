// Lower-case mapping over the system's invariant-locale mapping, with the two contextual and
// one-to-many rules of the Unicode full mapping that it lacks (U+0130 and the final sigma).
#include <windows.h>

#include <algorithm>
#include <array>

#include "support/panic.h"
#include "support/text.h"

namespace quorvane::support::text {

namespace {

bool is_letter(char32_t scalar) {
    if (scalar > 0xFFFF) return false;
    const wchar_t unit = static_cast<wchar_t>(scalar);
    WORD type = 0;
    return ::GetStringTypeW(CT_CTYPE1, &unit, 1, &type) && (type & C1_ALPHA) != 0;
}

// Whether the capital sigma at `index` ends a word: a letter before it and none right after.
bool is_final_sigma(const std::u32string& scalars, std::size_t index) {
    const bool letter_before = index > 0 && is_letter(scalars[index - 1]);
    const bool letter_after = index + 1 < scalars.size() && is_letter(scalars[index + 1]);
    return letter_before && !letter_after;
}

std::u16string lower_units(std::u16string_view units) {
    if (units.empty()) return {};
    const auto* source = reinterpret_cast<const wchar_t*>(units.data());
    const int length = static_cast<int>(units.size());
    const int needed =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, length, nullptr, 0, nullptr, nullptr, 0);
    if (needed <= 0) panic("LCMapStringEx failed: error {}", ::GetLastError());
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, length, reinterpret_cast<wchar_t*>(out.data()),
                    needed, nullptr, nullptr, 0);
    return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
    const std::u32string scalars = to_scalars(utf8);
    std::u16string plain;
    plain.reserve(utf8.size());
    std::string out;
    out.reserve(utf8.size());
    auto flush = [&] {
        if (plain.empty()) return;
        out += utf16_to_utf8(lower_units(plain));
        plain.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c == U'\u0130') {
            flush();
            out += "i\u0307";
        } else if (c == U'\u03A3') {
            flush();
            out += is_final_sigma(scalars, i) ? "\u03C2" : "\u03C3";
        } else if (c < 0x80) {
            flush();
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else {
            std::string one;
            append_utf8(one, c);
            plain += utf8_to_utf16(one);
        }
    }
    flush();
    return out;
}

bool is_white_space(char32_t scalar) {
    // The property's whole list (it has not changed since Unicode 6.3).
    constexpr std::array<char32_t, 9> singles = {U'\u0020', U'\u0085', U'\u00A0', U'\u1680', U'\u2028',
                                                 U'\u2029', U'\u202F', U'\u205F', U'\u3000'};
    if ((scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x2000 && scalar <= 0x200A)) return true;
    return std::find(singles.begin(), singles.end(), scalar) != singles.end();
}

}  // namespace quorvane::support::text
