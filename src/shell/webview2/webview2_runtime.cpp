#include "shell/webview2/webview2_runtime.h"

#include <windows.h>

#include <WebView2.h>
#include <fmt/format.h>

#include "support/text.h"
#include "support/win32/wide_text.h"

namespace quorvane::shell::webview2 {

using support::win32::wide;

Result<std::string> installed_webview2_version() {
    LPWSTR version = nullptr;
    const HRESULT hr = ::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    if (FAILED(hr) || version == nullptr) {
        if (version) ::CoTaskMemFree(version);
        return fail(ErrorKind::unavailable,
                    fmt::format("GetAvailableCoreWebView2BrowserVersionString: {}",
                                FAILED(hr) ? fmt::format("HRESULT {:#010x}", static_cast<unsigned long>(hr))
                                           : std::string("no runtime installed")));
    }
    std::string text = support::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(version));
    ::CoTaskMemFree(version);
    return text;
}

void show_error_box(const std::string& text) {
    ::MessageBoxW(nullptr, wide(text).c_str(), L"Quorvane Desktop", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quorvane::shell::webview2
