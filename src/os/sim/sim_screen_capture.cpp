/*
 * Answers monitor and window queries from the shared desktop state and makes captures from a
 * computed pattern instead of a real screen. Each public method takes the state lock first and
 * keeps it until its result is built, because the monitors and windows it reads live in that
 * state. Handles come from the two listing methods and are looked up again in each later call.
 * Both kinds of capture end in one drawing function, which checks the area itself.
 */
#include "os/sim/sim_screen_capture.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "support/text.h"

namespace quorvane::os::sim {

namespace {

// A rectangle of the synthetic screen as the monitor shows it.
std::expected<RgbaImage, OsError> capture_pattern(const SimMonitor& monitor, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t width, std::uint32_t height) {
    if (monitor.failing.contains("capture")) return std::unexpected(simulated_failure("capture"));
    // The sums are made in 64 bits because x = 4294967295 with width 1 would wrap to 0 in 32 bits
    // and pass. An area may touch the edge: x = 1900 with width 20 fits a monitor 1920 wide.
    if (width == 0 || height == 0 || std::uint64_t{x} + width > monitor.width ||
        std::uint64_t{y} + height > monitor.height)
        return std::unexpected(
            call_failed("capture", fmt::format("area {} x {} at ({}, {}) is not on the {} x {} monitor", width, height,
                                               x, y, monitor.width, monitor.height)));
    // The same pixels as pixel_at, a row at a time: within a row only red changes from pixel to
    // pixel, and blue every 256 columns. A real capture is a copy of the screen, so the simulated
    // one should cost little more than writing the frame once.
    //
    // A row is made as words whose bytes lie in memory as red, green, blue, alpha; red never
    // carries into its neighbour (a run ends where red wraps), so a run is a plain count.
    constexpr bool little_endian = std::endian::native == std::endian::little;
    // Adds one to the byte at the lowest address, which is red: the low byte of a little-endian
    // word, the high byte of a big-endian one.
    constexpr std::uint32_t red_step = little_endian ? 1U : 1U << 24;
    // Packs the four bytes so that they keep their order in memory: 1, 2, 3, 255 become 0xFF030201
    // on a little-endian machine and 0x010203FF on a big-endian one.
    auto word_of = [](const std::array<std::uint8_t, 4>& p) {
        return little_endian
                   ? p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24)
                   : p[3] | (std::uint32_t{p[2]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[0]} << 24);
    };
    // One row's buffer serves the whole image; each row overwrites all of it before its bytes are
    // appended to the pixels.
    std::vector<std::uint32_t> row_words(width);
    const auto* row_bytes = reinterpret_cast<const std::uint8_t*>(row_words.data());
    std::vector<std::uint8_t> pixels;
    // Starting the product with a size_t keeps it from being computed in 32 bits. A 3840 x 2160
    // capture reserves 33177600 bytes, so the appends below never reallocate.
    pixels.reserve(std::size_t{4} * width * height);
    // The pattern is taken at desktop coordinates, not monitor ones, so an area capture has the
    // same pixels as that part of a full capture, and x may be negative here.
    const std::int64_t first_x = std::int64_t{monitor.x} + x;
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::int64_t desktop_y = std::int64_t{monitor.y} + y + row;
        std::uint32_t column = 0;
        while (column < width) {
            const auto first = SimDesktop::pixel_at(first_x + column, desktop_y);
            // A run ends at red 255 or at the end of the row. If the first red is 250 and 1000
            // columns remain, the run is 6 pixels. Red is at most 255, so a run has at least one
            // pixel and the loop always advances.
            const std::uint32_t run = std::min<std::uint32_t>(width - column, 256U - first[0]);
            std::uint32_t word = word_of(first);
            // After a run that ends at red 255, the last step does carry out of red, but that word
            // is never stored: the next run starts from a fresh pixel.
            for (std::uint32_t i = 0; i < run; ++i, word += red_step) row_words[column + i] = word;
            column += run;
        }
        pixels.insert(pixels.end(), row_bytes, row_bytes + std::size_t{4} * width);
    }
    auto image = RgbaImage::from_pixels(width, height, std::move(pixels));
    // A refusal by the image type is reported as a failed capture, with its message kept.
    if (!image) return std::unexpected(call_failed("capture", image.error()));
    return std::move(*image);
}

}  // namespace

std::expected<std::vector<MonitorHandle>, OsError> SimScreenCapture::monitors() {
    auto state = desktop_->lock_state();
    if (state->fails("monitors")) return std::unexpected(simulated_failure("monitors"));
    std::vector<MonitorHandle> out;
    for (const auto& monitor : state->monitors) out.push_back(monitor.handle);
    return out;
}

std::expected<std::int32_t, OsError> SimScreenCapture::monitor_x(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "x", [](const SimMonitor* m) { return m->x; });
}

std::expected<std::int32_t, OsError> SimScreenCapture::monitor_y(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "y", [](const SimMonitor* m) { return m->y; });
}

std::expected<std::uint32_t, OsError> SimScreenCapture::monitor_width(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "width", [](const SimMonitor* m) { return m->width; });
}

std::expected<std::uint32_t, OsError> SimScreenCapture::monitor_height(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "height", [](const SimMonitor* m) { return m->height; });
}

std::expected<float, OsError> SimScreenCapture::monitor_scale_factor(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    // 96 DPI is a scale of 1, so 144 DPI gives 1.5.
    return state->read_monitor(handle, "scale", [](const SimMonitor* m) { return static_cast<float>(m->dpi) / 96.0f; });
}

std::expected<std::string, OsError> SimScreenCapture::monitor_name(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    return state->read_monitor(handle, "name",
                               [](const SimMonitor* m) { return support::text::utf16_to_utf8(m->device_name); });
}

std::expected<std::vector<WindowHandle>, OsError> SimScreenCapture::windows() {
    auto state = desktop_->lock_state();
    if (state->fails("windows")) return std::unexpected(simulated_failure("windows"));
    std::vector<WindowHandle> out;
    for (const auto& window : state->windows)
        if (window.visible && window.process_id != SimDesktop::program_process_id) out.push_back(window.handle);
    return out;
}

std::expected<std::string, OsError> SimScreenCapture::window_title(WindowHandle handle) {
    auto state = desktop_->lock_state();
    const SimWindow* window = state->find_window(handle);
    // An unknown handle and a scripted failure give different errors, and the unknown handle has
    // to be tested first because the failure set belongs to the window.
    if (window == nullptr) return std::unexpected(call_found_nothing("title", "no such window"));
    if (window->failing.contains("title")) return std::unexpected(simulated_failure("title"));
    return window->title;
}

std::expected<std::string, OsError> SimScreenCapture::window_app_name(WindowHandle handle) {
    auto state = desktop_->lock_state();
    const SimWindow* window = state->find_window(handle);
    if (window == nullptr) return std::unexpected(call_found_nothing("app_name", "no such window"));
    if (window->failing.contains("app_name")) return std::unexpected(simulated_failure("app_name"));
    return window->app_name;
}

std::expected<RgbaImage, OsError> SimScreenCapture::capture_monitor(MonitorHandle handle) {
    auto state = desktop_->lock_state();
    const SimMonitor* monitor = state->find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(call_found_nothing("capture", "no such monitor"));
    // The lock is still held while the pixels are made, so the monitor cannot be replaced under
    // the reference; other users of the desktop state wait until the capture is done.
    return capture_pattern(*monitor, 0, 0, monitor->width, monitor->height);
}

std::expected<RgbaImage, OsError> SimScreenCapture::capture_area(MonitorHandle handle, std::uint32_t x, std::uint32_t y,
                                                                 std::uint32_t width, std::uint32_t height) {
    auto state = desktop_->lock_state();
    const SimMonitor* monitor = state->find_monitor(handle);
    if (monitor == nullptr) return std::unexpected(call_found_nothing("capture", "no such monitor"));
    // The area is relative to the monitor's own top left corner and is passed on unchecked; one
    // that is empty or reaches past the monitor comes back as an error, not as a clipped image.
    return capture_pattern(*monitor, x, y, width, height);
}

}  // namespace quorvane::os::sim
