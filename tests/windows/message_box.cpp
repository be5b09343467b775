#include "message_box.h"

#include <array>

#include "support/text.h"

namespace quorvane::test {

namespace {

std::string window_text(HWND window) {
    std::array<wchar_t, 2048> buffer{};
    const int n = ::GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) return {};
    return support::text::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::size_t>(n)));
}

std::wstring class_of(HWND window) {
    std::array<wchar_t, 64> name{};
    ::GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return name.data();
}

HWND find_box(DWORD process) {
    struct Search {
        DWORD process;
        HWND box = nullptr;
    } search{process};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner != s->process || !::IsWindowVisible(hwnd) || class_of(hwnd) != L"#32770") return TRUE;
            s->box = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

// The message of a message box: its static text controls (the icon's has none).
std::string box_text(HWND box) {
    std::string text;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            if (class_of(child) == L"Static") *reinterpret_cast<std::string*>(data) += window_text(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

}  // namespace

std::optional<MessageBoxSeen> wait_for_message_box(HANDLE process, DWORD process_id,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND box = find_box(process_id)) return MessageBoxSeen{box, window_text(box), box_text(box)};
        if (::WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return std::nullopt;
    }
    return std::nullopt;
}

void press_ok(const MessageBoxSeen& box) { ::PostMessageW(box.box, WM_COMMAND, IDOK, 0); }

}  // namespace quorvane::test
