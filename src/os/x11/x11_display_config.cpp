#include "os/x11/x11_display_config.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "support/text.h"

namespace quorvane::os::x11 {

namespace {

template <std::size_t N>
std::array<char16_t, N> padded_utf16(std::string_view text) {
    std::array<char16_t, N> out{};
    const std::u16string units = support::text::utf8_to_utf16(text);
    std::copy_n(units.begin(), std::min(units.size(), N - 1), out.begin());
    return out;
}

}  // namespace

std::expected<MonitorInformation, OsError> X11DisplayConfig::monitor_information(MonitorHandle handle) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(handle, "monitor_information");
    if (!monitor) return std::unexpected(monitor.error());
    MonitorInformation info;
    info.monitor = {monitor->x, monitor->y, static_cast<std::int32_t>(std::int64_t{monitor->x} + monitor->width),
                    static_cast<std::int32_t>(std::int64_t{monitor->y} + monitor->height)};
    info.flags = monitor->primary ? monitor_flag_primary : 0;
    info.device = padded_utf16<32>(monitor->name);
    return info;
}

std::expected<EffectiveDpi, OsError> X11DisplayConfig::effective_dpi(MonitorHandle handle) {
    auto scale = desktop_->monitor_scale_factor(handle);
    if (!scale) return std::unexpected(scale.error());
    const auto dpi = static_cast<std::uint32_t>(std::lround(*scale * 96.0));
    return EffectiveDpi{dpi, dpi};
}

// One path per monitor, in the monitors' order: the source names the monitor, the target is its
// screen with the EDID's name.
std::expected<std::vector<DisplayPath>, OsError> X11DisplayConfig::active_paths() {
    auto lock = desktop_->connection().lock();
    auto monitors = desktop_->monitors_locked();
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<DisplayPath> paths;
    for (const auto& monitor : *monitors) paths.push_back(DisplayPath{monitor.handle, 0, 0});
    return paths;
}

std::expected<DeviceName, OsError> X11DisplayConfig::source_device_name(const DisplayPath& path) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(path.adapter, "source_device_name");
    if (!monitor) return std::unexpected(monitor.error());
    return padded_utf16<32>(monitor->name);
}

std::expected<FriendlyName, OsError> X11DisplayConfig::target_friendly_name(const DisplayPath& path) {
    auto lock = desktop_->connection().lock();
    auto monitor = desktop_->monitor_locked(path.adapter, "target_friendly_name");
    if (!monitor) return std::unexpected(monitor.error());
    return padded_utf16<64>(monitor->friendly_name);
}

std::expected<EdgeRect, OsError> X11DisplayConfig::extended_frame_bounds(WindowHandle window) {
    auto lock = desktop_->connection().lock();
    X11Connection& c = desktop_->connection();
    const auto w = static_cast<::Window>(window);
    const auto geometry = window_geometry(c, w);
    if (!geometry) return std::unexpected(call_found_nothing("extended_frame_bounds", "no such window"));
    // The window manager's frame around the client: left, right, top, bottom.
    const Property extents = read_property(c, w, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    (void)c.take_error("_NET_FRAME_EXTENTS");
    const auto edge = [&](unsigned long i) {
        return static_cast<std::int32_t>(std::min<unsigned long>(extents.cardinal(i).value_or(0), 4096));
    };
    return EdgeRect{geometry->x - edge(0), geometry->y - edge(2),
                    static_cast<std::int32_t>(std::int64_t{geometry->x} + geometry->width + edge(1)),
                    static_cast<std::int32_t>(std::int64_t{geometry->y} + geometry->height + edge(3))};
}

}  // namespace quorvane::os::x11
