/*
 * Holds the scripted desktop that the simulated facilities read, in two halves with a lock each.
 * Setters replace parts of state_ under mutex_, and the State methods, meant to run under the same
 * lock through lock_state(), look things up and decide whether a call fails. The hook input lives
 * in input_ under its own mutex: feed_input() queues events, then sleeps on `changed` until they
 * are counted as handled, post_quit() ends the wait or time runs out. No method here takes both
 * locks.
 */
#include "os/sim/sim_desktop.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvane::os::sim {

namespace {

constexpr MonitorHandle first_monitor_handle = 0x10001;

}  // namespace

OsError call_failed(std::string_view call, std::string_view what, OsError::Kind kind) {
    // 31: ERROR_GEN_FAILURE, the code a simulated failure reports.
    return OsError::from_call(call, fmt::format("{} failed: {}", call, what), 31, kind);
}

OsError simulated_failure(std::string_view call) { return call_failed(call, "simulated failure"); }

SimMonitor SimDesktop::default_monitor() {
    SimMonitor monitor;
    monitor.handle = first_monitor_handle;
    monitor.primary = true;
    monitor.device_name = u"\\\\.\\DISPLAY1";
    monitor.friendly_name = u"Sim Display";
    return monitor;
}

SimDesktop::SimDesktop() { state_.monitors.push_back(default_monitor()); }

SimDesktop::~SimDesktop() { post_quit(); }

void SimDesktop::post_quit() {
    std::lock_guard lock(input_.mutex);
    input_.stopping = true;
    input_.changed.notify_all();
}

// For (-1, 0) red is -1 & 0xFF = 255, and floor_div gives -((1 + 255) / 256) = -1, so blue is -16
// & 0xFF = 240. Plain division would give column 0 again left of the origin.
std::array<std::uint8_t, 4> SimDesktop::pixel_at(std::int64_t x, std::int64_t y) {
    // Floor division, so that negative coordinates continue the pattern.
    auto floor_div = [](std::int64_t v, std::int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    return {static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
            static_cast<std::uint8_t>((16 * floor_div(x, 256) + floor_div(y, 256)) & 0xFF), 255};
}

void SimDesktop::set_monitors(std::vector<SimMonitor> monitors) {
    std::lock_guard lock(mutex_);
    state_.monitors = std::move(monitors);
}

void SimDesktop::set_windows(std::vector<SimWindow> windows) {
    std::lock_guard lock(mutex_);
    state_.windows = std::move(windows);
    // An old listing would name handles of the replaced windows. A caller that wants its own
    // z-order sets it after this call.
    state_.z_order.reset();
}

void SimDesktop::set_z_order(std::vector<WindowHandle> handles) {
    std::lock_guard lock(mutex_);
    state_.z_order = std::move(handles);
}

bool SimDesktop::move_window(WindowHandle handle, std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height) {
    std::lock_guard lock(mutex_);
    for (auto& window : state_.windows) {
        if (window.handle != handle) continue;
        window.x = x;
        window.y = y;
        window.width = width;
        window.height = height;
        return true;
    }
    return false;
}

void SimDesktop::set_failing(std::set<std::string> calls) {
    std::lock_guard lock(mutex_);
    state_.failing = std::move(calls);
    // Countdowns that have not run out are dropped too, so the new set is all that fails
    // desktop-wide.
    state_.fail_later.clear();
}

void SimDesktop::fail_later(std::string call, std::uint32_t after) {
    std::lock_guard lock(mutex_);
    // Removed first, since fails() looks at `failing` before the countdown and would never reach
    // it.
    state_.failing.erase(call);
    state_.fail_later[std::move(call)] = after;
}

void SimDesktop::set_hook_errors(SimHookErrors errors) {
    std::lock_guard lock(mutex_);
    state_.hook_errors = errors;
}

std::optional<std::uint32_t> SimDesktop::affinity_of(NativeWindow window) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.affinities.find(window);
    if (it == state_.affinities.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> SimDesktop::interior_of(NativeWindow window) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.interiors.find(window);
    if (it == state_.interiors.end()) return std::nullopt;
    return it->second;
}

std::size_t SimDesktop::feed_input(const std::vector<InputEvent>& events, std::chrono::milliseconds limit) {
    std::unique_lock lock(input_.mutex);
    // One deadline covers both waits, so time spent waiting for the hooks is taken from the time
    // for handling.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A keyboard hook that was tried and is still empty ends the wait at once, without waiting for
    // the mouse hook.
    input_.changed.wait_until(lock, deadline, [this] {
        return input_.stopping || (input_.keyboard_hook_tried && !input_.keyboard_hook) ||
               (input_.keyboard_hook_tried && input_.mouse_hook_tried);
    });
    std::size_t delivered = 0;
    for (const auto& event : events) {
        const bool hooked =
            is_mouse_event(event) ? static_cast<bool>(input_.mouse_hook) : static_cast<bool>(input_.keyboard_hook);
        if (!hooked) continue;
        input_.pending.push_back(event);
        ++input_.fed;
        ++delivered;
    }
    input_.changed.notify_all();
    // `fed` and `handled` are running totals: with 5 fed before and 3 queued now, the wait is for
    // `handled` to reach 8.
    const std::uint64_t target = input_.fed;
    input_.changed.wait_until(lock, deadline, [&] { return input_.stopping || input_.handled >= target; });
    return delivered;
}

// ----- the state the facilities read

bool SimDesktop::State::fails(const char* call) {
    if (failing.contains(call)) return true;
    const auto later = fail_later.find(std::string_view(call));
    if (later == fail_later.end()) return false;
    // With a count of 2, two calls take it to 1 and then 0 and succeed; the third finds 0, moves
    // the name into `failing` and fails, as do later ones until the set is changed.
    if (later->second > 0) {
        --later->second;
        return false;
    }
    failing.emplace(later->first);
    fail_later.erase(later);
    return true;
}

const SimMonitor* SimDesktop::State::find_monitor(MonitorHandle handle) const {
    for (const auto& monitor : monitors)
        if (monitor.handle == handle) return &monitor;
    return nullptr;
}

const SimWindow* SimDesktop::State::find_window(WindowHandle handle) const {
    for (const auto& window : windows)
        if (window.handle == handle) return &window;
    return nullptr;
}

// The pointer leads into `monitors`, so it is good only while the lock is held and the list
// unchanged. A missing monitor is reported as gone ahead of any scripted failure.
std::expected<const SimMonitor*, OsError> SimDesktop::State::monitor_for(MonitorHandle handle, const char* call) const {
    const SimMonitor* monitor = find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(call_found_nothing(call, "no such monitor"));
    if (monitor->failing.contains(call)) return std::unexpected(simulated_failure(call));
    return monitor;
}

}  // namespace quorvane::os::sim
