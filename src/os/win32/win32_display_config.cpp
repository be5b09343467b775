// Monitor information, effective DPI, the display configuration's names and extended frame bounds.
#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>

#include "os/display_config.h"
#include "os/win32/win32_common.h"
#include "os/win32/win32_facilities.h"

namespace quorvane::os::win32 {

namespace {

template <std::size_t N>
std::array<char16_t, N> padded(const wchar_t* units) {
    std::array<char16_t, N> out{};
    for (std::size_t i = 0; i < N && units[i] != L'\0'; ++i) out[i] = static_cast<char16_t>(units[i]);
    return out;
}

LUID luid_of(std::uint64_t adapter) {
    LUID luid{};
    luid.LowPart = static_cast<DWORD>(adapter & 0xFFFFFFFFu);
    luid.HighPart = static_cast<LONG>(adapter >> 32);
    return luid;
}

class Win32DisplayConfig final : public DisplayConfig {
  public:
    std::expected<MonitorInformation, OsError> monitor_information(MonitorHandle monitor) override {
        MONITORINFOEXW info{};
        info.cbSize = sizeof(info);
        if (!::GetMonitorInfoW(hmonitor_of(monitor), &info)) return std::unexpected(last_error("GetMonitorInfoW"));
        MonitorInformation out;
        out.monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
        out.flags = (info.dwFlags & MONITORINFOF_PRIMARY) ? monitor_flag_primary : 0;
        out.device = padded<32>(info.szDevice);
        return out;
    }

    std::expected<EffectiveDpi, OsError> effective_dpi(MonitorHandle monitor) override {
        UINT x = 0;
        UINT y = 0;
        const HRESULT hr = ::GetDpiForMonitor(hmonitor_of(monitor), MDT_EFFECTIVE_DPI, &x, &y);
        if (FAILED(hr)) return std::unexpected(error_of("GetDpiForMonitor", static_cast<DWORD>(hr)));
        return EffectiveDpi{x, y};
    }

    std::expected<std::vector<DisplayPath>, OsError> active_paths() override {
        // The configuration can change between sizing and querying: ask again then.
        for (int attempt = 0; attempt < 4; ++attempt) {
            UINT32 path_count = 0;
            UINT32 mode_count = 0;
            LONG rc = ::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count);
            if (rc != ERROR_SUCCESS)
                return std::unexpected(error_of("GetDisplayConfigBufferSizes", static_cast<DWORD>(rc)));
            std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
            std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
            rc = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(),
                                      nullptr);
            if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
            if (rc != ERROR_SUCCESS) return std::unexpected(error_of("QueryDisplayConfig", static_cast<DWORD>(rc)));
            paths.resize(path_count);
            std::vector<DisplayPath> out;
            out.reserve(paths.size());
            for (const auto& path : paths) {
                const LUID& luid = path.sourceInfo.adapterId;
                out.push_back(
                    {(static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart,
                     path.sourceInfo.id, path.targetInfo.id});
            }
            return out;
        }
        return std::unexpected(error_of("QueryDisplayConfig", ERROR_INSUFFICIENT_BUFFER));
    }

    std::expected<DeviceName, OsError> source_device_name(const DisplayPath& path) override {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
        name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        name.header.size = sizeof(name);
        name.header.adapterId = luid_of(path.adapter);
        name.header.id = path.source_id;
        const LONG rc = ::DisplayConfigGetDeviceInfo(&name.header);
        if (rc != ERROR_SUCCESS)
            return std::unexpected(error_of("DisplayConfigGetDeviceInfo(source name)", static_cast<DWORD>(rc)));
        return padded<32>(name.viewGdiDeviceName);
    }

    std::expected<FriendlyName, OsError> target_friendly_name(const DisplayPath& path) override {
        DISPLAYCONFIG_TARGET_DEVICE_NAME name{};
        name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
        name.header.size = sizeof(name);
        name.header.adapterId = luid_of(path.adapter);
        name.header.id = path.target_id;
        const LONG rc = ::DisplayConfigGetDeviceInfo(&name.header);
        if (rc != ERROR_SUCCESS)
            return std::unexpected(error_of("DisplayConfigGetDeviceInfo(target name)", static_cast<DWORD>(rc)));
        return padded<64>(name.monitorFriendlyDeviceName);
    }

    std::expected<EdgeRect, OsError> extended_frame_bounds(WindowHandle window) override {
        RECT rect{};
        const HWND hwnd = hwnd_of(window);
        const HRESULT hr = ::DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof(rect));
        if (SUCCEEDED(hr)) return EdgeRect{rect.left, rect.top, rect.right, rect.bottom};
        // Where nothing composes (Wine, which has no such attribute; a session without desktop
        // composition) a window has no invisible frame: its window rectangle is its frame.
        BOOL composed = TRUE;
        if (SUCCEEDED(::DwmIsCompositionEnabled(&composed)) && !composed && ::GetWindowRect(hwnd, &rect))
            return EdgeRect{rect.left, rect.top, rect.right, rect.bottom};
        return std::unexpected(error_of("DwmGetWindowAttribute(DWMWA_EXTENDED_FRAME_BOUNDS)", static_cast<DWORD>(hr)));
    }
};

}  // namespace

bool enable_per_monitor_dpi_awareness() {
    if (::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
    if (::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return true;
    // E_ACCESSDENIED: the manifest set it already.
    const HRESULT hr = ::SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
    return SUCCEEDED(hr) || hr == E_ACCESSDENIED;
}

std::shared_ptr<DisplayConfig> make_display_config() { return std::make_shared<Win32DisplayConfig>(); }

}  // namespace quorvane::os::win32
