/*
 * Checks the scheme name, then writes four registry values for it through one helper; the first
 * failed write ends the run with its error and leaves the earlier values in place.
 */
#include "shell/win32/url_scheme_win32.h"

#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/text.h"
#include "support/win32/wide_text.h"

namespace quorvane::shell::win32 {

namespace {

using support::win32::wide;

Result<void> set_value(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    // Creates the key when it is missing; a null name sets the key's default value. The size is in
    // bytes with the terminating null, so "abc" counts as 8.
    const LSTATUS status = ::RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return fail(ErrorKind::os,
                    fmt::format("RegSetKeyValueW({}) failed: error {}",
                                support::text::utf16_to_utf8(std::u16string(key.begin(), key.end())), status));
    }
    return {};
}

}  // namespace

Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& program) {
    // Only a plain scheme name: it becomes a registry key name.
    const bool plain = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        // A backslash would reach into a deeper key, so it is refused, as are capitals: "my-app"
        // passes, "My-App" does not.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
    if (!plain) return fail(ErrorKind::invalid_argument, fmt::format("\"{}\" is not a URL scheme name", scheme));
    const std::wstring key = L"Software\\Classes\\" + wide(scheme);
    if (auto ok = set_value(HKEY_CURRENT_USER, key, nullptr, wide(fmt::format("URL:{} Protocol", scheme))); !ok)
        return ok;
    // Windows recognises a URL scheme by the presence of this value.
    if (auto ok = set_value(HKEY_CURRENT_USER, key, L"URL Protocol", std::wstring()); !ok) return ok;
    if (auto ok = set_value(HKEY_CURRENT_USER, key + L"\\DefaultIcon", nullptr, L"\"" + program.wstring() + L"\",0");
        !ok) {
        return ok;
    }
    // Windows puts the link in place of %1; the quotes keep it a single argument.
    return set_value(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr,
                     L"\"" + program.wstring() + L"\" \"%1\"");
}

}  // namespace quorvane::shell::win32
