// Global shortcut texts ("ctrl+shift+3").
#include "shell/shortcut.h"
#include "fuzz_check.h"

namespace shell = quorvane::shell;
using quorvane::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    const auto shortcut = shell::parse_shortcut(input);

    // Tokens are case-insensitive (in ASCII).
    std::string upper(input);
    // The letters a to z alone are shifted, so "ctrl+shift+3" becomes "CTRL+SHIFT+3" while digits,
    // signs and the bytes of multi-byte characters stay as they were.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const auto upper_shortcut = shell::parse_shortcut(upper);
    // Both spellings must be accepted or both refused. When both are refused there is nothing to
    // compare, and `!shortcut` stops before either value is dereferenced.
    FUZZ_CHECK(upper_shortcut.has_value() == shortcut.has_value() && (!shortcut || *upper_shortcut == *shortcut),
               "{} and {} read differently", shown(input), shown(upper));

    if (!shortcut) {
        FUZZ_CHECK(!shortcut.error().empty(), "no reason given for refusing {}", shown(input));
        return 0;
    }
    // The canonical text reads back as the same shortcut and is its own canonical text.
    const std::string canonical = shortcut->to_string();
    const auto again = shell::parse_shortcut(canonical);
    FUZZ_CHECK(again.has_value(), "canonical text {} of {} refused: {}", shown(canonical), shown(input), again.error());
    FUZZ_CHECK(*again == *shortcut, "canonical text {} of {} reads as another shortcut", shown(canonical),
               shown(input));
    FUZZ_CHECK(again->to_string() == canonical, "canonical text {} not stable", shown(canonical));
    // "Unidentified" stands for a key without a code name, so a text that names such a key has to
    // be refused by the parser, not accepted here.
    FUZZ_CHECK(shell::key_code_name(shortcut->key) != "Unidentified", "key of {} has no code name", shown(input));
    return 0;
}
