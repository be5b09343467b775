#include "os/sim/sim_desktop.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "support/text.h"

namespace quorvane::os::sim {

namespace {

constexpr MonitorHandle first_monitor_handle = 0x10001;

OsError failed(std::string_view call, std::string_view what) {
    // 31: ERROR_GEN_FAILURE, the code a simulated failure reports.
    return OsError{fmt::format("{} failed: {}", call, what), 31};
}

OsError simulated_failure(std::string_view call) { return failed(call, "simulated failure"); }

template <std::size_t N>
std::array<char16_t, N> padded(const std::u16string& text) {
    std::array<char16_t, N> out{};
    std::copy_n(text.begin(), std::min(text.size(), N - 1), out.begin());
    return out;
}

bool is_mouse_event(const InputEvent& event) {
    return !std::holds_alternative<KeyPress>(event.kind) && !std::holds_alternative<KeyRelease>(event.kind);
}

}  // namespace

SimMonitor SimDesktop::default_monitor() {
    SimMonitor monitor;
    monitor.handle = first_monitor_handle;
    monitor.primary = true;
    monitor.device_name = u"\\\\.\\DISPLAY1";
    monitor.friendly_name = u"Sim Display";
    return monitor;
}

SimDesktop::SimDesktop() { monitors_.push_back(default_monitor()); }

SimDesktop::~SimDesktop() { post_quit(); }

void SimDesktop::post_quit() {
    std::lock_guard lock(input_mutex_);
    stopping_ = true;
    input_cv_.notify_all();
}

std::array<std::uint8_t, 4> SimDesktop::pixel_at(std::int64_t x, std::int64_t y) {
    // Floor division, so that negative coordinates continue the pattern.
    auto floor_div = [](std::int64_t v, std::int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    return {static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
            static_cast<std::uint8_t>((16 * floor_div(x, 256) + floor_div(y, 256)) & 0xFF), 255};
}

void SimDesktop::set_monitors(std::vector<SimMonitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void SimDesktop::set_windows(std::vector<SimWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
    z_order_.reset();
}

void SimDesktop::set_z_order(std::vector<WindowHandle> handles) {
    std::lock_guard lock(mutex_);
    z_order_ = std::move(handles);
}

bool SimDesktop::move_window(WindowHandle handle, std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height) {
    std::lock_guard lock(mutex_);
    for (auto& window : windows_) {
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
    failing_ = std::move(calls);
    fail_later_.clear();
}

void SimDesktop::fail_later(std::string call, std::uint32_t after) {
    std::lock_guard lock(mutex_);
    failing_.erase(call);
    fail_later_[std::move(call)] = after;
}

bool SimDesktop::fails(const char* call) const {
    if (failing_.contains(call)) return true;
    const auto later = fail_later_.find(std::string_view(call));
    if (later == fail_later_.end()) return false;
    if (later->second > 0) {
        --later->second;
        return false;
    }
    failing_.emplace(later->first);
    fail_later_.erase(later);
    return true;
}

void SimDesktop::set_hook_errors(SimHookErrors errors) {
    std::lock_guard lock(mutex_);
    hook_errors_ = errors;
}

std::optional<std::uint32_t> SimDesktop::affinity_of(NativeWindow window) const {
    std::lock_guard lock(mutex_);
    const auto it = affinities_.find(window);
    if (it == affinities_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> SimDesktop::interior_of(NativeWindow window) const {
    std::lock_guard lock(mutex_);
    const auto it = interiors_.find(window);
    if (it == interiors_.end()) return std::nullopt;
    return it->second;
}

const SimMonitor* SimDesktop::find_monitor(MonitorHandle handle) const {
    for (const auto& monitor : monitors_)
        if (monitor.handle == handle) return &monitor;
    return nullptr;
}

const SimWindow* SimDesktop::find_window(WindowHandle handle) const {
    for (const auto& window : windows_)
        if (window.handle == handle) return &window;
    return nullptr;
}

std::expected<const SimMonitor*, OsError> SimDesktop::monitor_for(MonitorHandle handle, const char* call) const {
    const SimMonitor* monitor = find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(failed(call, "no such monitor"));
    if (monitor->failing.contains(call)) return std::unexpected(simulated_failure(call));
    return monitor;
}

// ----- ScreenCapture

template <class F>
auto SimDesktop::read_monitor(MonitorHandle handle, const char* call, F read) const
    -> std::expected<std::invoke_result_t<F, const SimMonitor*>, OsError> {
    auto monitor = monitor_for(handle, call);
    if (!monitor) return std::unexpected(monitor.error());
    return read(*monitor);
}

std::expected<std::vector<MonitorHandle>, OsError> SimDesktop::monitors() {
    std::lock_guard lock(mutex_);
    if (fails("monitors")) return std::unexpected(simulated_failure("monitors"));
    std::vector<MonitorHandle> out;
    for (const auto& monitor : monitors_) out.push_back(monitor.handle);
    return out;
}

std::expected<std::int32_t, OsError> SimDesktop::monitor_x(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "x", [](const SimMonitor* m) { return m->x; });
}

std::expected<std::int32_t, OsError> SimDesktop::monitor_y(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "y", [](const SimMonitor* m) { return m->y; });
}

std::expected<std::uint32_t, OsError> SimDesktop::monitor_width(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "width", [](const SimMonitor* m) { return m->width; });
}

std::expected<std::uint32_t, OsError> SimDesktop::monitor_height(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "height", [](const SimMonitor* m) { return m->height; });
}

std::expected<float, OsError> SimDesktop::monitor_scale_factor(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "scale", [](const SimMonitor* m) { return static_cast<float>(m->dpi) / 96.0f; });
}

std::expected<std::string, OsError> SimDesktop::monitor_name(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "name",
                        [](const SimMonitor* m) { return support::text::utf16_to_utf8(m->device_name); });
}

std::expected<std::vector<WindowHandle>, OsError> SimDesktop::windows() {
    std::lock_guard lock(mutex_);
    if (fails("windows")) return std::unexpected(simulated_failure("windows"));
    std::vector<WindowHandle> out;
    for (const auto& window : windows_)
        if (window.visible && window.process_id != program_process_id) out.push_back(window.handle);
    return out;
}

std::expected<std::string, OsError> SimDesktop::window_title(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const SimWindow* window = find_window(handle);
    if (window == nullptr) return std::unexpected(failed("title", "no such window"));
    if (window->failing.contains("title")) return std::unexpected(simulated_failure("title"));
    return window->title;
}

std::expected<std::string, OsError> SimDesktop::window_app_name(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const SimWindow* window = find_window(handle);
    if (window == nullptr) return std::unexpected(failed("app_name", "no such window"));
    if (window->failing.contains("app_name")) return std::unexpected(simulated_failure("app_name"));
    return window->app_name;
}

std::expected<RgbaImage, OsError> SimDesktop::capture(const SimMonitor& monitor, std::uint32_t x, std::uint32_t y,
                                                      std::uint32_t width, std::uint32_t height) const {
    if (monitor.failing.contains("capture")) return std::unexpected(simulated_failure("capture"));
    if (width == 0 || height == 0 || std::uint64_t{x} + width > monitor.width ||
        std::uint64_t{y} + height > monitor.height)
        return std::unexpected(failed("capture", fmt::format("area {} x {} at ({}, {}) is not on the {} x {} monitor",
                                                             width, height, x, y, monitor.width, monitor.height)));
    // The same pixels as pixel_at, a row at a time: within a row only red changes from pixel to
    // pixel, and blue every 256 columns. A real capture is a copy of the screen, so the simulated
    // one should cost little more than writing the frame once.
    //
    // A row is made as words whose bytes lie in memory as red, green, blue, alpha; red never
    // carries into its neighbour (a run ends where red wraps), so a run is a plain count.
    constexpr bool little_endian = std::endian::native == std::endian::little;
    constexpr std::uint32_t red_step = little_endian ? 1U : 1U << 24;
    auto word_of = [](const std::array<std::uint8_t, 4>& p) {
        return little_endian
                   ? p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24)
                   : p[3] | (std::uint32_t{p[2]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[0]} << 24);
    };
    std::vector<std::uint32_t> row_words(width);
    const auto* row_bytes = reinterpret_cast<const std::uint8_t*>(row_words.data());
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{4} * width * height);
    const std::int64_t first_x = std::int64_t{monitor.x} + x;
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::int64_t desktop_y = std::int64_t{monitor.y} + y + row;
        std::uint32_t column = 0;
        while (column < width) {
            const auto first = pixel_at(first_x + column, desktop_y);
            const std::uint32_t run = std::min<std::uint32_t>(width - column, 256U - first[0]);
            std::uint32_t word = word_of(first);
            for (std::uint32_t i = 0; i < run; ++i, word += red_step) row_words[column + i] = word;
            column += run;
        }
        pixels.insert(pixels.end(), row_bytes, row_bytes + std::size_t{4} * width);
    }
    auto image = RgbaImage::from_pixels(width, height, std::move(pixels));
    if (!image) return std::unexpected(failed("capture", image.error()));
    return std::move(*image);
}

std::expected<RgbaImage, OsError> SimDesktop::capture_monitor(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    const SimMonitor* monitor = find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(failed("capture", "no such monitor"));
    return capture(*monitor, 0, 0, monitor->width, monitor->height);
}

std::expected<RgbaImage, OsError> SimDesktop::capture_area(MonitorHandle handle, std::uint32_t x, std::uint32_t y,
                                                           std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    const SimMonitor* monitor = find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(failed("capture", "no such monitor"));
    return capture(*monitor, x, y, width, height);
}

// ----- DisplayConfig

std::expected<MonitorInformation, OsError> SimDesktop::monitor_information(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    auto monitor = monitor_for(handle, "monitor_information");
    if (!monitor) return std::unexpected(monitor.error());
    const SimMonitor& m = **monitor;
    MonitorInformation info;
    info.monitor = {m.x, m.y, static_cast<std::int32_t>(std::int64_t{m.x} + m.width),
                    static_cast<std::int32_t>(std::int64_t{m.y} + m.height)};
    info.flags = m.primary ? monitor_flag_primary : 0;
    info.device = padded<32>(m.device_name);
    return info;
}

std::expected<EffectiveDpi, OsError> SimDesktop::effective_dpi(MonitorHandle handle) {
    std::lock_guard lock(mutex_);
    return read_monitor(handle, "dpi", [](const SimMonitor* m) { return EffectiveDpi{m->dpi, m->dpi}; });
}

std::expected<std::vector<DisplayPath>, OsError> SimDesktop::active_paths() {
    std::lock_guard lock(mutex_);
    if (fails("active_paths")) return std::unexpected(simulated_failure("active_paths"));
    std::vector<DisplayPath> paths;
    for (std::uint32_t i = 0; i < monitors_.size(); ++i)
        if (monitors_[i].has_path) paths.push_back(DisplayPath{1, i, 100 + i});
    return paths;
}

std::expected<DeviceName, OsError> SimDesktop::source_device_name(const DisplayPath& path) {
    std::lock_guard lock(mutex_);
    if (path.adapter != 1 || path.source_id >= monitors_.size())
        return std::unexpected(failed("source_name", "no such path"));
    const SimMonitor& monitor = monitors_[path.source_id];
    if (monitor.failing.contains("source_name")) return std::unexpected(simulated_failure("source_name"));
    return padded<32>(monitor.device_name);
}

std::expected<FriendlyName, OsError> SimDesktop::target_friendly_name(const DisplayPath& path) {
    std::lock_guard lock(mutex_);
    if (path.adapter != 1 || path.target_id < 100 || path.target_id - 100 >= monitors_.size())
        return std::unexpected(failed("target_name", "no such path"));
    const SimMonitor& monitor = monitors_[path.target_id - 100];
    if (monitor.failing.contains("target_name")) return std::unexpected(simulated_failure("target_name"));
    return padded<64>(monitor.friendly_name);
}

std::expected<EdgeRect, OsError> SimDesktop::extended_frame_bounds(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const SimWindow* window = find_window(handle);
    if (window == nullptr) return std::unexpected(failed("frame", "no such window"));
    if (window->failing.contains("frame")) return std::unexpected(simulated_failure("frame"));
    return EdgeRect{window->x, window->y, static_cast<std::int32_t>(std::int64_t{window->x} + window->width),
                    static_cast<std::int32_t>(std::int64_t{window->y} + window->height)};
}

// ----- DisplayAffinity

std::expected<void, OsError> SimDesktop::set_display_affinity(NativeWindow window, std::uint32_t affinity) {
    std::lock_guard lock(mutex_);
    // 5: ERROR_ACCESS_DENIED, what the system answers for a window it will not exclude.
    if (fails("set_affinity")) return std::unexpected(OsError{"SetWindowDisplayAffinity failed: access denied", 5});
    affinities_[window] = affinity;
    return {};
}

std::expected<std::uint32_t, OsError> SimDesktop::display_affinity(NativeWindow window) {
    std::lock_guard lock(mutex_);
    if (fails("get_affinity")) return std::unexpected(simulated_failure("get_affinity"));
    const auto it = affinities_.find(window);
    return it == affinities_.end() ? affinity_none : it->second;
}

std::uint32_t SimDesktop::extended_style(NativeWindow) {
    // WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE:
    // what an always-on-top, click-through overlay carries.
    return 0x08000000u | 0x00080000u | 0x00000080u | 0x00000020u | 0x00000008u;
}

std::expected<void, OsError> SimDesktop::exclude_interior(NativeWindow window, std::uint32_t inset) {
    std::lock_guard lock(mutex_);
    interiors_[window] = inset;
    return {};
}

// ----- InputHook

std::expected<void, OsError> SimDesktop::install_keyboard_hook(InputCallback callback) {
    std::optional<std::uint32_t> error;
    {
        std::lock_guard lock(mutex_);
        error = hook_errors_.keyboard;
    }
    std::lock_guard lock(input_mutex_);
    keyboard_hook_tried_ = true;
    input_cv_.notify_all();
    if (error) return std::unexpected(OsError{"SetWindowsHookExA(WH_KEYBOARD_LL) failed", *error});
    keyboard_hook_ = std::move(callback);
    return {};
}

std::expected<void, OsError> SimDesktop::install_mouse_hook(InputCallback callback) {
    std::optional<std::uint32_t> error;
    {
        std::lock_guard lock(mutex_);
        error = hook_errors_.mouse;
    }
    std::lock_guard lock(input_mutex_);
    // A refused keyboard hook means the mouse hook is never tried.
    mouse_hook_tried_ = true;
    input_cv_.notify_all();
    if (error) return std::unexpected(OsError{"SetWindowsHookExA(WH_MOUSE_LL) failed", *error});
    mouse_hook_ = std::move(callback);
    return {};
}

void SimDesktop::wait_for_messages() {
    std::unique_lock lock(input_mutex_);
    while (true) {
        input_cv_.wait(lock, [this] { return stopping_ || !pending_input_.empty(); });
        if (stopping_) return;
        InputEvent event = std::move(pending_input_.front());
        pending_input_.pop_front();
        InputCallback hook = is_mouse_event(event) ? mouse_hook_ : keyboard_hook_;
        lock.unlock();
        // The hook runs outside the lock, as the system calls it: one event at a time.
        if (hook) hook(event);
        lock.lock();
        ++input_handled_;
        input_cv_.notify_all();
    }
}

std::size_t SimDesktop::feed_input(const std::vector<InputEvent>& events, std::chrono::milliseconds limit) {
    std::unique_lock lock(input_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    input_cv_.wait_until(lock, deadline, [this] {
        return stopping_ || (keyboard_hook_tried_ && !keyboard_hook_) || (keyboard_hook_tried_ && mouse_hook_tried_);
    });
    std::size_t delivered = 0;
    for (const auto& event : events) {
        const bool hooked = is_mouse_event(event) ? static_cast<bool>(mouse_hook_) : static_cast<bool>(keyboard_hook_);
        if (!hooked) continue;
        pending_input_.push_back(event);
        ++input_fed_;
        ++delivered;
    }
    input_cv_.notify_all();
    const std::uint64_t target = input_fed_;
    input_cv_.wait_until(lock, deadline, [&] { return stopping_ || input_handled_ >= target; });
    return delivered;
}

// ----- WindowList

std::expected<std::vector<WindowHandle>, OsError> SimDesktop::z_order() {
    std::lock_guard lock(mutex_);
    if (fails("z_order")) return std::unexpected(simulated_failure("z_order"));
    if (z_order_) return *z_order_;
    std::vector<WindowHandle> out;
    for (const auto& window : windows_) out.push_back(window.handle);
    return out;
}

std::uint32_t SimDesktop::process_id(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const SimWindow* window = find_window(handle);
    return window ? window->process_id : 0;
}

bool SimDesktop::is_minimized(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const SimWindow* window = find_window(handle);
    return window != nullptr && window->minimized;
}

std::uint32_t SimDesktop::current_process_id() { return program_process_id; }

}  // namespace quorvane::os::sim
