/*
 * Reads monitors and windows from the OS facilities and turns them into rectangles, scales and
 * ids. list_displays builds a record for each monitor through monitor_details, and
 * display_at_point chooses among those records. resolve_target_display looks up display and region
 * targets by id and fails when a reading is missing, whereas the listing path substitutes fallback
 * values. For a window target it takes the current frame and lets display_at_point find the
 * display that supplies the scale.
 */
#include "screenshot/displays.h"

#include <algorithm>

#include <fmt/format.h>

#include "os/display_config.h"
#include "shell/app.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane::screenshot {

namespace {

// Ids are the low 32 bits of handles, so the full handle has to be found again by going through
// the current list.
std::optional<os::MonitorHandle> find_monitor(const os::Facilities& os, std::uint32_t display_id) {
    // A failed enumeration counts as an empty list.
    const auto monitors = os.screen_capture->monitors();
    if (!monitors) return std::nullopt;
    for (const os::MonitorHandle monitor : *monitors)
        if (os::low_32_bits(monitor) == display_id) return monitor;
    return std::nullopt;
}

// An array without a terminator is taken whole. The result points into `units`, so it must not
// outlive the array.
template <std::size_t N>
std::u16string_view up_to_nul(const std::array<char16_t, N>& units) {
    const auto end = std::find(units.begin(), units.end(), u'\0');
    return {units.data(), static_cast<std::size_t>(end - units.begin())};
}

// The friendly name from the display configuration; an error when the monitor information cannot
// be read or the friendly name is not valid UTF-16.
std::expected<std::string, std::monostate> friendly_name(os::DisplayConfig& config, os::MonitorHandle monitor,
                                                         std::uint32_t id) {
    const auto info = config.monitor_information(monitor);
    // An error sends display_name on to the device name, while the "Unknown Monitor" text below is
    // a normal result and ends the lookup there.
    if (!info) return std::unexpected(std::monostate{});
    const std::string unknown = fmt::format("Unknown Monitor {}", id);
    const auto paths = config.active_paths();
    if (!paths) return unknown;
    for (const os::DisplayPath& path : *paths) {
        const auto source = config.source_device_name(path);
        // The source device name is what links a display path to this monitor; paths of other
        // monitors, or with an unreadable source, are passed over.
        if (!source || *source != info->device) continue;
        const auto target = config.target_friendly_name(path);
        // Another path may share the same source, so an unreadable target does not end the search.
        if (!target) continue;
        const auto name = support::text::utf16_to_utf8_strict(up_to_nul(*target));
        if (!name) return std::unexpected(std::monostate{});
        return name->empty() ? unknown : *name;
    }
    return unknown;
}

std::string display_name(os::DisplayConfig& config, os::MonitorHandle monitor, std::uint32_t id) {
    // The device name serves only when friendly_name reports an error, and the fixed "Display"
    // only when that name is unreadable too.
    if (auto name = friendly_name(config, monitor, id)) return std::move(*name);
    if (const auto info = config.monitor_information(monitor)) {
        if (auto device = support::text::utf16_to_utf8_strict(up_to_nul(info->device))) return std::move(*device);
    }
    return "Display";
}

}  // namespace

std::optional<Rect> read_monitor_bounds(os::ScreenCapture& capture, os::MonitorHandle monitor) {
    const auto x = capture.monitor_x(monitor);
    const auto y = capture.monitor_y(monitor);
    const auto w = capture.monitor_width(monitor);
    const auto h = capture.monitor_height(monitor);
    // All four values or none: a rectangle with one guessed side would put the display in the
    // wrong place.
    if (!x || !y || !w || !h) return std::nullopt;
    return Rect{static_cast<double>(*x), static_cast<double>(*y), static_cast<double>(*w), static_cast<double>(*h)};
}

std::optional<DisplayInfo> monitor_details(const os::Facilities& os, os::MonitorHandle monitor) {
    os::ScreenCapture& capture = *os.screen_capture;
    os::DisplayConfig& config = *os.display_config;
    const std::uint32_t id = os::low_32_bits(monitor);

    std::optional<Rect> bounds = read_monitor_bounds(capture, monitor);
    if (!bounds) {
        std::optional<Rect> fallback;
        if (const auto info = config.monitor_information(monitor)) {
            const os::EdgeRect& r = info->monitor;
            // The system gives edges, not sizes. The difference is taken in 64 bits so that
            // far-apart edges cannot overflow.
            fallback = Rect{static_cast<double>(r.left), static_cast<double>(r.top),
                            static_cast<double>(std::int64_t{r.right} - r.left),
                            static_cast<double>(std::int64_t{r.bottom} - r.top)};
        }
        // Logged before the test, so a display about to be dropped leaves a trace, with "none" as
        // its bounds.
        support::log::warn(log_target, "display {}: bounds via fallback ({})", id, debug_fmt_rect(fallback));
        if (!fallback) return std::nullopt;
        bounds = fallback;
    }

    double scale = 1.0;
    if (const auto factor = capture.monitor_scale_factor(monitor)) {
        scale = static_cast<double>(*factor);
    } else {
        const auto dpi = config.effective_dpi(monitor);
        // 96 DPI is a scale of 1, so 144 gives 1.5. An unreadable or zero DPI counts as 1, which
        // keeps a zero scale out of the record.
        scale = dpi && dpi->x != 0 ? dpi->x / 96.0 : 1.0;
        support::log::warn(log_target, "display {}: scale via fallback = {} ({})", id, scale, factor.error().message);
    }

    const auto info = config.monitor_information(monitor);
    return DisplayInfo{
        .name = display_name(config, monitor, id),
        .rect = *bounds,
        .scale = scale,
        .id = id,
        .is_primary = info && info->flags == os::monitor_flag_primary,
    };
}

std::vector<DisplayInfo> list_displays(const os::Facilities& os) {
    const auto monitors = os.screen_capture->monitors();
    if (!monitors) {
        support::log::warn(log_target, "display enumeration failed: {}", monitors.error().message);
        return {};
    }
    std::vector<DisplayInfo> displays;
    // One unreadable monitor costs only its own entry, and the order of the others is kept.
    for (const os::MonitorHandle monitor : *monitors)
        if (auto display = monitor_details(os, monitor)) displays.push_back(std::move(*display));
    return displays;
}

std::vector<DisplayInfo> app_displays(const shell::AppHandle& app) {
    const auto facilities = app.try_state<os::Facilities>();
    return facilities ? list_displays(*facilities) : std::vector<DisplayInfo>{};
}

std::optional<DisplayInfo> display_at_point(const os::Facilities& os, double x, double y) {
    std::vector<DisplayInfo> displays = list_displays(os);
    for (DisplayInfo& display : displays) {
        const Rect& r = display.rect;
        // With two displays 1920 wide side by side, x = 1919 is on the first and x = 1920 on the
        // second. A NaN coordinate fails every test and falls through to the primary display.
        if (r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h) return std::move(display);
    }
    for (DisplayInfo& display : displays)
        if (display.is_primary) return std::move(display);
    if (displays.empty()) return std::nullopt;
    // Displays exist but none is marked primary, as when the monitor information could not be
    // read.
    return std::move(displays.front());
}

std::expected<ResolvedTarget, std::string> resolve_target_display(const os::Facilities& os,
                                                                  const CaptureTarget& target) {
    os::ScreenCapture& capture = *os.screen_capture;
    if (const auto* display = std::get_if<DisplayTarget>(&target)) {
        const auto monitor = find_monitor(os, display->display_id);
        if (!monitor) return std::unexpected(std::string(display_not_found));
        // Bounds and scale have no fallback here: a capture from guessed values would show the
        // wrong area, so the caller gets an error text.
        const auto bounds = read_monitor_bounds(capture, *monitor);
        if (!bounds) return std::unexpected(std::string(display_bounds_unavailable));
        const auto scale = capture.monitor_scale_factor(*monitor);
        if (!scale) return std::unexpected(scale.error().message);
        return ResolvedTarget{bounds->x,          bounds->y, bounds->w, bounds->h, static_cast<double>(*scale),
                              display->display_id};
    }
    if (const auto* region = std::get_if<RegionTarget>(&target)) {
        const auto monitor = find_monitor(os, region->display_id);
        if (!monitor) return std::unexpected(std::string(display_not_found));
        // The display is needed for its scale only. Its bounds are not read, and the region's
        // rectangle is passed on unchanged.
        const auto scale = capture.monitor_scale_factor(*monitor);
        if (!scale) return std::unexpected(scale.error().message);
        // Clipping to the display is the click worker's business.
        const Rect& r = region->rect;
        return ResolvedTarget{r.x, r.y, r.w, r.h, static_cast<double>(*scale), region->display_id};
    }
    // The last kind left; std::get would throw if the target held anything else. The stored
    // rectangle stands in when the window is gone or its frame is unreadable or empty.
    const auto& window = std::get<WindowTarget>(target);
    const Rect area = window_bounds_by_id(os, window.window_id).value_or(window.fallback);
    // The centre decides for a window lying across two displays. With the border at 1920, a window
    // at x = 1800 that is 400 wide has its centre at 2000 and takes the second display's scale.
    const auto display = display_at_point(os, area.x + area.w * 0.5, area.y + area.h * 0.5);
    // A centre outside every display still gets the primary or first one, so this fails only when
    // no display was listed.
    if (!display) return std::unexpected(std::string(display_not_found));
    return ResolvedTarget{area.x, area.y, area.w, area.h, display->scale, display->id};
}

std::optional<Rect> window_bounds_by_id(const os::Facilities& os, std::uint32_t window_id) {
    const auto windows = os.screen_capture->windows();
    if (!windows) return std::nullopt;
    const auto found = std::find_if(windows->begin(), windows->end(),
                                    [window_id](os::WindowHandle w) { return os::low_32_bits(w) == window_id; });
    if (found == windows->end()) return std::nullopt;
    const auto frame = os.display_config->extended_frame_bounds(*found);
    if (!frame) return std::nullopt;
    // Unsigned, as the system's frame is read: an inverted frame is not a small negative size.
    const auto w = static_cast<std::uint32_t>(std::int64_t{frame->right} - frame->left);
    const auto h = static_cast<std::uint32_t>(std::int64_t{frame->bottom} - frame->top);
    if (w == 0 || h == 0) return std::nullopt;
    return Rect{static_cast<double>(frame->left), static_cast<double>(frame->top), static_cast<double>(w),
                static_cast<double>(h)};
}

std::string debug_fmt_rect(const std::optional<Rect>& rect) {
    if (!rect) return "none";
    return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", rect->x, rect->y, rect->w, rect->h);
}

}  // namespace quorvane::screenshot
