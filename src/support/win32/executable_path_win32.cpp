/*
 * Asks Windows for the running program's path, as a filesystem path or as UTF-8 text; the text
 * form gives none on failure and drops the reason.
 */
#include <windows.h>

#include <fmt/format.h>

#include <string_view>

#include "support/executable_path.h"
#include "support/text.h"

namespace quorvane::support {

std::expected<std::filesystem::path, std::string> executable_path() {
    // Long paths exceed MAX_PATH: the buffer grows until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return std::unexpected(fmt::format("GetModuleFileNameW failed: error {}", ::GetLastError()));
        // A name that fits is counted without its terminating null and so is shorter than the
        // buffer; a count equal to the buffer size means it was cut off.
        if (size < buffer.size()) {
            buffer.resize(size);
            return std::filesystem::path(std::move(buffer));
        }
        // Doubling from 260 passes this bound at 33280, which is still tried before giving up.
        if (buffer.size() >= 32768)
            return std::unexpected(std::string("GetModuleFileNameW failed: the path is too long"));
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> executable_path_text() {
    const auto path = executable_path();
    if (!path) return std::nullopt;
    // wchar_t is 16 bits wide on Windows, so the units can be viewed as UTF-16 without conversion.
    const std::wstring& units = path->native();
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

}  // namespace quorvane::support
