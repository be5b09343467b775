/*
 * Answers display queries from the shared desktop state, building each result while the state lock
 * is held. Paths and monitors are tied together by index: the listing turns a monitor's place in
 * the list into source and target ids, and the two name lookups turn an id back into that place.
 * Ids from an earlier listing therefore fit only while the monitor list keeps its order.
 */
#include "os/sim/sim_display_config.h"

#include <algorithm>
#include <array>

namespace quorvane::os::sim {

namespace {

// Copies at most N - 1 units into a zeroed array, so the result ends in a zero even when the text
// is cut: with N = 32, a name of 40 units keeps its first 31.
template <std::size_t N>
std::array<char16_t, N> padded(const std::u16string& text) {
    std::array<char16_t, N> out{};
    std::copy_n(text.begin(), std::min(text.size(), N - 1), out.begin());
    return out;
}

}  // namespace

std::expected<MonitorInformation, OsError> SimDisplayConfig::monitor_information(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    auto monitor = state->monitor_for(handle, "monitor_information");
    if (!monitor) return std::unexpected(monitor.error());
    const SimMonitor& m = **monitor;
    MonitorInformation info;
    // The right and bottom edges are position plus size, added in 64 bits so that a negative
    // position meets the size without wrapping: x = -1920 with width 1920 gives a right edge of 0.
    info.monitor = {m.x, m.y, static_cast<std::int32_t>(std::int64_t{m.x} + m.width),
                    static_cast<std::int32_t>(std::int64_t{m.y} + m.height)};
    info.flags = m.primary ? monitor_flag_primary : 0;
    info.device = padded<32>(m.device_name);
    return info;
}

std::expected<EffectiveDpi, OsError> SimDisplayConfig::effective_dpi(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "dpi", [](const SimMonitor* m) { return EffectiveDpi{m->dpi, m->dpi}; });
}

std::expected<std::vector<DisplayPath>, OsError> SimDisplayConfig::active_paths() {
    auto state = desktop_->lock_state();
    if (state->fails("active_paths")) return std::unexpected(simulated_failure("active_paths"));
    std::vector<DisplayPath> paths;
    // The index counts monitors without a path too, so ids can have gaps: if only the second of
    // two monitors has a path, the one result is {1, 1, 101}.
    for (std::uint32_t i = 0; i < state->monitors.size(); ++i)
        if (state->monitors[i].has_path) paths.push_back(DisplayPath{1, i, 100 + i});
    return paths;
}

std::expected<DeviceName, OsError> SimDisplayConfig::source_device_name(const DisplayPath& path) {
    auto state = desktop_->lock_state();
    if (path.adapter != 1 || path.source_id >= state->monitors.size())
        return std::unexpected(call_found_nothing("source_name", "no such path"));
    const SimMonitor& monitor = state->monitors[path.source_id];
    // This failure is scripted on one monitor, so the names of the others can still be read.
    if (monitor.failing.contains("source_name")) return std::unexpected(simulated_failure("source_name"));
    return padded<32>(monitor.device_name);
}

std::expected<FriendlyName, OsError> SimDisplayConfig::target_friendly_name(const DisplayPath& path) {
    auto state = desktop_->lock_state();
    // With two monitors, targets 100 and 101 are found and 102 is refused before it can index past
    // the list.
    if (path.adapter != 1 || path.target_id < 100 || path.target_id - 100 >= state->monitors.size())
        return std::unexpected(call_found_nothing("target_name", "no such path"));
    const SimMonitor& monitor = state->monitors[path.target_id - 100];
    if (monitor.failing.contains("target_name")) return std::unexpected(simulated_failure("target_name"));
    return padded<64>(monitor.friendly_name);
}

std::expected<EdgeRect, OsError> SimDisplayConfig::extended_frame_bounds(WindowHandle handle) {
    auto state = desktop_->lock_state();
    const SimWindow* window = state->find_window(handle);
    if (window == nullptr) return std::unexpected(call_found_nothing("frame", "no such window"));
    if (window->failing.contains("frame")) return std::unexpected(simulated_failure("frame"));
    return EdgeRect{window->x, window->y, static_cast<std::int32_t>(std::int64_t{window->x} + window->width),
                    static_cast<std::int32_t>(std::int64_t{window->y} + window->height)};
}

}  // namespace quorvane::os::sim
