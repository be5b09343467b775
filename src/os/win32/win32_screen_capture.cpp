// Monitors, the top-level windows of other programs and GDI captures into RGBA images.
#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <vector>

#include "os/display_config.h"
#include "os/screen_capture.h"
#include "os/win32/win32_common.h"
#include "os/win32/win32_facilities.h"

namespace quorvane::os::win32 {

namespace {

std::expected<MONITORINFOEXW, OsError> info_of(MonitorHandle monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(hmonitor_of(monitor), &info)) return std::unexpected(last_error("GetMonitorInfoW"));
    return info;
}

// A window a user could pick: visible, not cloaked, not a tool window, with an area.
bool is_capturable(HWND hwnd) {
    if (!::IsWindowVisible(hwnd)) return false;
    DWORD cloaked = 0;
    if (SUCCEEDED(::DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof(cloaked))) && cloaked) return false;
    if (::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return false;
    RECT rect{};
    return ::GetWindowRect(hwnd, &rect) && rect.right > rect.left && rect.bottom > rect.top;
}

// Copies a rectangle of the screen into top-down RGBA pixels through a 32-bit DIB section.
std::expected<RgbaImage, OsError> capture_screen_rect(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return std::unexpected(OsError::failure("capture of an empty rectangle"));
    HDC screen = ::GetDC(nullptr);
    if (!screen) return std::unexpected(last_error("GetDC"));
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? ::CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    std::expected<RgbaImage, OsError> result = std::unexpected(OsError{});
    if (!bitmap) {
        result = std::unexpected(last_error(memory ? "CreateDIBSection" : "CreateCompatibleDC"));
    } else {
        HGDIOBJ previous = ::SelectObject(memory, bitmap);
        if (!::BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY | CAPTUREBLT)) {
            result = std::unexpected(last_error("BitBlt"));
        } else {
            ::GdiFlush();
            const std::size_t count =
                std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            std::vector<std::uint8_t> pixels(count);
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0; i < count; i += 4) {
                pixels[i] = bgra[i + 2];
                pixels[i + 1] = bgra[i + 1];
                pixels[i + 2] = bgra[i];
                pixels[i + 3] = 255;  // the screen has no transparency
            }
            auto image = RgbaImage::from_pixels(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                                std::move(pixels));
            if (image) {
                result = std::move(*image);
            } else {
                result = std::unexpected(OsError::failure(image.error()));
            }
        }
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
    }
    if (memory) ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return result;
}

std::string file_description(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::uint8_t> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                          &length)) {
        return {};
    }
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        for (const wchar_t* field : {L"FileDescription", L"ProductName"}) {
            wchar_t key[64];
            ::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations[i].language, translations[i].code_page,
                       field);
            wchar_t* value = nullptr;
            UINT value_length = 0;
            if (::VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&value), &value_length) &&
                value_length > 1) {
                return narrow(std::wstring_view(value, value_length - 1));
            }
        }
    }
    return {};
}

class Win32ScreenCapture final : public ScreenCapture {
  public:
    std::expected<std::vector<MonitorHandle>, OsError> monitors() override {
        std::vector<MonitorHandle> out;
        if (!::EnumDisplayMonitors(
                nullptr, nullptr,
                [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
                    reinterpret_cast<std::vector<MonitorHandle>*>(param)->push_back(handle_of(monitor));
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&out))) {
            return std::unexpected(last_error("EnumDisplayMonitors"));
        }
        return out;
    }
    std::expected<std::int32_t, OsError> monitor_x(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        return info->rcMonitor.left;
    }
    std::expected<std::int32_t, OsError> monitor_y(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        return info->rcMonitor.top;
    }
    std::expected<std::uint32_t, OsError> monitor_width(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        return static_cast<std::uint32_t>(info->rcMonitor.right - info->rcMonitor.left);
    }
    std::expected<std::uint32_t, OsError> monitor_height(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        return static_cast<std::uint32_t>(info->rcMonitor.bottom - info->rcMonitor.top);
    }
    std::expected<float, OsError> monitor_scale_factor(MonitorHandle monitor) override {
        UINT x = 0;
        UINT y = 0;
        const HRESULT hr = ::GetDpiForMonitor(hmonitor_of(monitor), MDT_EFFECTIVE_DPI, &x, &y);
        if (FAILED(hr)) return std::unexpected(error_of("GetDpiForMonitor", static_cast<DWORD>(hr)));
        return static_cast<float>(x) / 96.0f;
    }
    // The friendly name of the display configuration's target that drives this monitor, else
    // the monitor's device name.
    std::expected<std::string, OsError> monitor_name(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        const std::wstring device(info->szDevice);
        if (auto paths = display_config_->active_paths()) {
            for (const auto& path : *paths) {
                auto source = display_config_->source_device_name(path);
                if (!source || std::u16string_view(source->data()) !=
                                   std::u16string_view(reinterpret_cast<const char16_t*>(device.c_str())))
                    continue;
                if (auto name = display_config_->target_friendly_name(path); name && (*name)[0] != u'\0') {
                    return support::text::utf16_to_utf8(std::u16string_view(name->data()));
                }
            }
        }
        return narrow(device);
    }

    std::expected<std::vector<WindowHandle>, OsError> windows() override {
        const DWORD own = ::GetCurrentProcessId();
        std::vector<WindowHandle> out;
        for (HWND hwnd : top_level_windows()) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(hwnd, &pid);
            if (pid == own || !is_capturable(hwnd)) continue;
            out.push_back(handle_of(hwnd));
        }
        return out;
    }
    std::expected<std::string, OsError> window_title(WindowHandle window) override {
        const HWND hwnd = hwnd_of(window);
        ::SetLastError(0);
        const int length = ::GetWindowTextLengthW(hwnd);
        if (length == 0 && ::GetLastError() != 0) return std::unexpected(last_error("GetWindowTextLengthW"));
        std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(hwnd, title.data(), length + 1);
        title.resize(static_cast<std::size_t>(std::max(got, 0)));
        return narrow(title);
    }
    std::expected<std::string, OsError> window_app_name(WindowHandle window) override {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd_of(window), &pid);
        if (pid == 0) return std::unexpected(last_error("GetWindowThreadProcessId"));
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return std::unexpected(last_error("OpenProcess"));
        std::wstring path(32768, L'\0');
        DWORD size = static_cast<DWORD>(path.size());
        const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
        const DWORD code = ::GetLastError();
        ::CloseHandle(process);
        if (!ok) return std::unexpected(error_of("QueryFullProcessImageNameW", code));
        path.resize(size);
        if (std::string description = file_description(path); !description.empty()) return description;
        // No version information: the file name without its extension.
        std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
        if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
        return narrow(name);
    }

    std::expected<RgbaImage, OsError> capture_monitor(MonitorHandle monitor) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        const RECT& r = info->rcMonitor;
        return capture_screen_rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    std::expected<RgbaImage, OsError> capture_area(MonitorHandle monitor, std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width, std::uint32_t height) override {
        auto info = info_of(monitor);
        if (!info) return std::unexpected(info.error());
        const RECT& r = info->rcMonitor;
        const auto monitor_width = static_cast<std::uint32_t>(r.right - r.left);
        const auto monitor_height = static_cast<std::uint32_t>(r.bottom - r.top);
        if (x >= monitor_width || y >= monitor_height || width > monitor_width - x || height > monitor_height - y) {
            return std::unexpected(OsError::failure(fmt::format("area {}x{} at {},{} is outside the {}x{} monitor",
                                                                width, height, x, y, monitor_width, monitor_height)));
        }
        return capture_screen_rect(r.left + static_cast<int>(x), r.top + static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height));
    }

  private:
    std::shared_ptr<DisplayConfig> display_config_ = make_display_config();
};

}  // namespace

std::shared_ptr<ScreenCapture> make_screen_capture() { return std::make_shared<Win32ScreenCapture>(); }

}  // namespace quorvane::os::win32
