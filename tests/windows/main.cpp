// The Windows tests' entry: GoogleTest, or one of the helper processes the tests need: a window of
// a solid colour (--show-window), a later start of a single instance (--claim-instance), the
// system's handler of web links (--record-url), a window with named buttons (--show-buttons).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "button_window.h"
#include "opened_urls.h"
#include "shell/native.h"

namespace {

COLORREF fill_colour = RGB(0, 0, 0);

LRESULT CALLBACK helper_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(hwnd, &paint);
        HBRUSH brush = ::CreateSolidBrush(fill_colour);
        ::FillRect(dc, &paint.rcPaint, brush);
        ::DeleteObject(brush);
        ::EndPaint(hwnd, &paint);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// --show-window <title> <x> <y> <width> <height> <rrggbb>
int show_window(char** argv) {
    const std::string title = argv[2];
    const int x = std::atoi(argv[3]);
    const int y = std::atoi(argv[4]);
    const int width = std::atoi(argv[5]);
    const int height = std::atoi(argv[6]);
    const unsigned long rgb = std::strtoul(argv[7], nullptr, 16);
    fill_colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = helper_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuorvaneTestWindow";
    ::RegisterClassW(&window_class);
    const std::wstring wide_title(title.begin(), title.end());
    HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, L"QuorvaneTestWindow", wide_title.c_str(), WS_POPUP | WS_VISIBLE, x, y,
                                  width, height, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!hwnd) return 2;
    ::UpdateWindow(hwnd);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

// --claim-instance <identifier> <message>: a later start; 3 when it handed the message over.
int claim_instance(char** argv) {
    auto claimed = quorvane::shell::native::claim_single_instance(argv[2], argv[3], [](std::string) {});
    if (!claimed) return 5;
    return *claimed ? 4 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--show-window") == 0) return show_window(argv);
    if (argc == 4 && std::strcmp(argv[1], "--claim-instance") == 0) return claim_instance(argv);
    if (argc == 4 && std::strcmp(argv[1], "--record-url") == 0) return quorvane::test::record_url(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--show-buttons") == 0)
        return quorvane::test::buttons::show(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
