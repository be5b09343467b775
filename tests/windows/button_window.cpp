/*
 * Shows a frameless topmost window with a painted pattern and two push buttons, and runs its
 * message loop until the window is destroyed. `show` stores the file's name before it creates the
 * window, because `procedure` receives only the message's parameters and finds the name in
 * `clicks`. Windows sends a button's click to the parent as WM_COMMAND, where `record` turns it
 * into a line of that file.
 */
#include "button_window.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::test::buttons {

namespace {

constexpr int save_id = 101;
constexpr int cancel_id = 102;
std::string clicks;

// The file is opened and closed for each click, so a line is there for another process to read as
// soon as the call ends. Binary mode keeps "\n" a single byte. If the file cannot be opened, the
// click is not recorded.
void record(const char* name) {
    if (FILE* out = std::fopen(clicks.c_str(), "ab")) {
        std::fprintf(out, "%s\n", name);
        std::fclose(out);
    }
}

void paint_pattern(HDC dc) {
    const int w = pattern.right - pattern.left, h = pattern.bottom - pattern.top;
    // One 32-bit value per pixel, so rows need no padding: 640 x 280 gives 179200 values.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = pattern_colour(x, y);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    // 32-bit BI_RGB pixels lie in memory as blue, green, red and an unused byte, which is how a
    // little-endian 0xRRGGBB value is stored.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, pattern.left, pattern.top, w, h, 0, 0, 0, h, pixels.data(), &info, DIB_RGB_COLORS);
}

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint also marks the window as painted; without it, WM_PAINT would keep coming.
            HDC dc = ::BeginPaint(hwnd, &paint);
            RECT client{};
            ::GetClientRect(hwnd, &client);
            ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
            // After the background, which covers the whole client area and would hide the pattern.
            paint_pattern(dc);
            ::EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_COMMAND:
            // The high word holds the notification and the low word the control's id. There are
            // two buttons, so an id other than `save_id` is taken for Cancel.
            if (HIWORD(wparam) == BN_CLICKED) record(LOWORD(wparam) == save_id ? "Save" : "Cancel");
            return 0;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

}  // namespace

int show(int x, int y, const char* clicks_file) {
    clicks = clicks_file;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"QuorvaneTestButtons";
    ::RegisterClassW(&window_class);
    // A popup without a frame has its client origin at x, y. Shown at (100, 50), the Save button's
    // client corner (40, 310) lies at (140, 360) on the screen.
    HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, title, WS_POPUP | WS_VISIBLE, x, y, width,
                                  height, nullptr, nullptr, window_class.hInstance, nullptr);
    if (hwnd == nullptr) return 2;
    struct Button {
        const wchar_t* name;
        int id;
        RECT rect;
    };
    // For a child window the menu parameter carries the control's id, the same id that comes back
    // in WM_COMMAND.
    for (const Button& b : {Button{L"Save", save_id, save}, Button{L"Cancel", cancel_id, cancel}}) {
        ::CreateWindowExW(0, L"BUTTON", b.name, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, b.rect.left, b.rect.top,
                          b.rect.right - b.rect.left, b.rect.bottom - b.rect.top, hwnd,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), window_class.hInstance, nullptr);
    }
    ::UpdateWindow(hwnd);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, so the comparison with 0 ends the loop
    // in both cases.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace quorvane::test::buttons
