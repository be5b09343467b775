// The UTF-16 text of Windows' wide-character calls, to and from the program's UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace quorvane::support::win32 {

// An invalid UTF-8 sequence becomes U+FFFD.
inline std::wstring wide(std::string_view utf8) {
    const std::u16string units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// An unpaired surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view units) {
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

}  // namespace quorvane::support::win32
