#include "stand_ins/stand_in_log.h"

#include <objbase.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "support/text.h"

namespace quorvane::stand_in {

namespace {

// Set when the module is initialized; the times in the log count from here.
const auto started = std::chrono::steady_clock::now();

}  // namespace

std::filesystem::path folder() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(L"QUORVANE_STAND_IN_DIR", buffer, MAX_PATH * 2);
    // The call returns 0 when the variable is not set and the needed size when the buffer is too
    // small. Both count as no folder.
    if (n == 0 || n >= MAX_PATH * 2) return {};
    return std::filesystem::path(std::wstring(buffer, n));
}

void log(std::string_view line) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const std::string text = fmt::format("[{:>6} ms] {}\n", ms, line);
    const std::filesystem::path dir = folder();
    if (dir.empty()) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    // Opened for each line and appended in one write: lines of both stand-ins and of threads stay whole.
    const std::filesystem::path file = dir / fmt::format("{}.log", ::GetCurrentProcessId());
    // With append access alone, each write lands at the end of the file, and the share flags let a
    // test read it meanwhile. The folder must already exist; if the open fails, the line is
    // dropped.
    const HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(handle);
}

void fault(std::string_view what) { log(fmt::format("fault: {}", what)); }

HRESULT not_implemented(std::string_view method) {
    fault(fmt::format("E_NOTIMPL: {} is not implemented by the stand-in", method));
    return E_NOTIMPL;
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows.
    return support::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
}

std::wstring wide(std::string_view utf8) {
    const std::u16string units = support::text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

wchar_t* co_text(std::string_view utf8) {
    const std::wstring text = wide(utf8);
    // One unit more than the text, for the terminator. The receiver frees the block with
    // CoTaskMemFree.
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    return copy;
}

std::string iid_text(REFIID iid) {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t buffer[40];
    if (::StringFromGUID2(iid, buffer, 40) == 0) return "{?}";
    return narrow(buffer);
}

}  // namespace quorvane::stand_in
