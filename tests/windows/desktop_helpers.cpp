/*
 * Drives the desktop from outside the program under test: it starts helper processes, finds their
 * windows, injects mouse and keyboard input, and reads pixels back. A test usually starts a
 * `HelperProcess`, passes its id to `wait_for_window`, then clicks or presses keys. Screen grabs
 * and decoded images both end up as `Pixels` in the same RGBA layout, so the two can be compared
 * point by point.
 */
#include "desktop_helpers.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <array>
#include <chrono>

#include "kit/wait.h"
#include "support/text.h"

namespace quorvane::test {

namespace {

// Starts with this executable's own path, so the helper is the same program in another mode. The
// path and each argument are quoted to keep those with spaces whole.
std::wstring command_line(const std::vector<std::string>& args) {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    std::wstring command = L"\"" + std::wstring(self.data()) + L"\"";
    for (const auto& arg : args) {
        // wchar_t is 16 bits wide on Windows, so the units are copied one for one and surrogate
        // pairs stay intact.
        const std::u16string units = support::text::utf8_to_utf16(arg);
        command += L" \"" + std::wstring(units.begin(), units.end()) + L"\"";
    }
    return command;
}

// Owns one COM reference and gives it up on every way out of the scope. `p` is public so that its
// address can be passed to calls that fill it in; a pointer that was never filled is skipped.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& args) {
    // CreateProcessW may write into the command line, so it gets a string of its own that can be
    // changed.
    std::wstring command = command_line(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_);
}

HelperProcess::~HelperProcess() {
    // The handle is null when the process could not be started, and then there is nothing to end
    // or close. Otherwise termination only begins with the call, so the wait gives the process up
    // to ten seconds to be gone before the handles are closed.
    if (info_.hProcess == nullptr) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::WaitForSingleObject(info_.hProcess, 10000);
    ::CloseHandle(info_.hProcess);
    ::CloseHandle(info_.hThread);
}

HWND wait_for_window(DWORD process, const wchar_t* title) {
    // The enumeration callback captures nothing, as it must convert to a plain function pointer;
    // what it looks for and what it finds travel through this struct, passed by address.
    struct Search {
        DWORD process;
        const wchar_t* title;
        HWND found = nullptr;
    } search{process, title};
    eventually(
        [&] {
            ::EnumWindows(
                [](HWND hwnd, LPARAM data) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(data);
                    DWORD owner = 0;
                    ::GetWindowThreadProcessId(hwnd, &owner);
                    std::array<wchar_t, 128> text{};
                    ::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
                    // The owner is compared too, since another process may have a window with the
                    // same title. Building a wstring makes this a comparison of text and not of
                    // pointers.
                    if (owner == s->process && ::IsWindowVisible(hwnd) && std::wstring(text.data()) == s->title) {
                        s->found = hwnd;
                        // FALSE ends the enumeration at the first match, so a later window cannot
                        // replace it.
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
    return search.found;
}

void click_at(POINT point) {
    // As a user clicks: the pointer is there first, then the button goes down and up. Wine's X11
    // driver moves the X pointer itself only for SetCursorPos; after an injected move alone, the
    // next window mapped under the old X pointer would put the cursor back there.
    ::SetCursorPos(point.x, point.y);
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    INPUT move{};
    move.type = INPUT_MOUSE;
    // Absolute moves use a scale from 0 to 65535 across the screen. Dividing by width - 1 puts the
    // last pixel exactly at the end: on a screen 1024 wide, x = 1023 gives 65535 and x = 512 gives
    // 32799.
    move.mi.dx = static_cast<LONG>(point.x * 65535 / (width - 1));
    move.mi.dy = static_cast<LONG>(point.y * 65535 / (height - 1));
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &move, sizeof(INPUT));
    // The button events below carry no position and act wherever the pointer is, so it should have
    // arrived first.
    eventually([&] {
        POINT at{};
        return ::GetCursorPos(&at) && at.x == point.x && at.y == point.y;
    });
    // Down and up go out in one call, so no other input can come between them.
    INPUT press[2] = {};
    press[0].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].type = INPUT_MOUSE;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(2, press, sizeof(INPUT));
}

// Builds the whole chord first and sends it in one call, so that other input cannot mix with it.
// For Ctrl, Shift, S there are six events: Ctrl, Shift and S down, then S, Shift and Ctrl up.
void press_chord(const std::vector<WORD>& virtual_keys) {
    std::vector<INPUT> inputs;
    for (const WORD key : virtual_keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    for (auto it = virtual_keys.rbegin(); it != virtual_keys.rend(); ++it) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *it;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::uint32_t Pixels::rgb(int x, int y) const {
    // Rows follow each other without padding, four bytes to a pixel: at width 640, point (2, 1)
    // starts at byte 642 * 4 = 2568. The point must lie inside the image, as nothing checks it.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return (std::uint32_t{rgba[at]} << 16) | (std::uint32_t{rgba[at + 1]} << 8) | rgba[at + 2];
}

// Copies the area into a bitmap whose memory can be read directly, then reorders the bytes. `area`
// is in screen coordinates, and its left top corner becomes (0, 0) of the result.
Pixels grab_screen(const RECT& area) {
    Pixels pixels{area.right - area.left, area.bottom - area.top, {}};
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels.width;
    // A negative height stores the top row first, the order that `Pixels` promises; a positive one
    // would turn the picture upside down.
    info.bmiHeader.biHeight = -pixels.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The former object is kept so it can be put back before the clean-up: a bitmap should not be
    // deleted while a device context has it selected.
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, area.left, area.top, SRCCOPY);
    const auto* bgra = static_cast<const std::uint8_t*>(bits);
    pixels.rgba.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
    // GDI stores blue first, so red and blue change places. The fourth byte has no meaning in a
    // screen copy and is set to opaque.
    for (std::size_t i = 0; i < pixels.rgba.size(); i += 4) {
        pixels.rgba[i] = bgra[i + 2];
        pixels.rgba[i + 1] = bgra[i + 1];
        pixels.rgba[i + 2] = bgra[i];
        pixels.rgba[i + 3] = 255;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

std::expected<Pixels, std::string> decode_image(const std::string& bytes) {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The factory is declared first and therefore released last, after the objects made with it.
    Released<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory.p))))
        return std::unexpected("no WIC imaging factory");
    Released<IStream> stream{
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()))};
    Released<IWICBitmapDecoder> decoder;
    if (FAILED(factory.p->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.p)))
        return std::unexpected("not an image WIC decodes");
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    // The conditions run in order and stop at the first failure, so the converter is initialised
    // only with a frame that exists. Converting to 32-bit RGBA gives PNG and JPEG sources the same
    // layout.
    if (FAILED(decoder.p->GetFrame(0, &frame.p)) || FAILED(factory.p->CreateFormatConverter(&converter.p)) ||
        FAILED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)))
        return std::unexpected("the image's pixels cannot be read");
    UINT width = 0, height = 0;
    converter.p->GetSize(&width, &height);
    Pixels pixels{static_cast<int>(width), static_cast<int>(height), {}};
    pixels.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // The null rectangle means the whole image, and the stride of width * 4 leaves no padding
    // between rows, as `rgb` expects.
    if (FAILED(converter.p->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.rgba.size()), pixels.rgba.data())))
        return std::unexpected("the image's pixels cannot be copied");
    return pixels;
}

}  // namespace quorvane::test
