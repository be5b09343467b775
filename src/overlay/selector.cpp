/*
 * Gathers the windows a user may pick and opens or closes the selector window over a display. The
 * listing combines three facilities: screen capture supplies the windows and their names, the
 * window list their process, minimized state and stacking place, and the display configuration
 * their frames. The remembered display id sits in a separate slot with its own mutex, which none
 * of the window functions here touch.
 */
#include "overlay/selector.h"

#include <algorithm>

#include "os/display_config.h"
#include "os/screen_capture.h"
#include "os/window_list.h"
#include "overlay/overlay_window.h"
#include "support/process_slots.h"
#include "support/text.h"
#include "windowing/window_labels.h"

namespace quorvane::overlay {

void SelectorDisplay::store(std::uint32_t display_id) {
    std::lock_guard lock(mutex_);
    display_id_ = display_id;
}

// Returns a copy made under the lock, so a later store does not change what the caller holds.
std::optional<std::uint32_t> SelectorDisplay::load() const {
    std::lock_guard lock(mutex_);
    return display_id_;
}

void SelectorDisplay::reset() {
    std::lock_guard lock(mutex_);
    display_id_.reset();
}

SelectorDisplay& selector_display() {
    static constinit support::ProcessSlot<SelectorDisplay> slot;
    return slot.get();
}

namespace {

// The window's place counted from the bottom of a fresh z-order listing (topmost first).
std::uint32_t z_from_bottom(os::WindowList& list, os::WindowHandle window) {
    const auto order = list.z_order();
    // A failed listing gives 0, which is also the place of the bottommost window.
    if (!order) return 0;
    const auto found = std::find(order->begin(), order->end(), window);
    if (found == order->end()) return 0;
    // In a listing of five, a window at index 1 is 4 steps from the end and gets 3.
    return static_cast<std::uint32_t>(std::distance(found, order->end()) - 1);
}

}  // namespace

std::vector<SelectableWindow> list_selectable_windows(const os::Facilities& os, std::uint32_t own_process_id) {
    std::vector<SelectableWindow> out;
    // A missing facility gives an empty list, the same answer as a failed enumeration.
    if (!os.screen_capture || !os.window_list || !os.display_config) return out;
    const auto windows = os.screen_capture->windows();
    if (!windows) return out;
    for (const os::WindowHandle window : *windows) {
        if (os.window_list->process_id(window) == own_process_id) continue;
        if (os.window_list->is_minimized(window)) continue;
        const auto title = os.screen_capture->window_title(window);
        // Trimming serves only this test, so a title of blanks is skipped while other titles are
        // stored with their spaces.
        if (!title || support::text::trim(*title).empty()) continue;
        const auto frame = os.display_config->extended_frame_bounds(window);
        if (!frame) continue;
        // Widened before subtracting, so that edges far apart do not overflow a narrower type.
        // Edges at 100 and 179 give 79, which is too narrow; 180 gives 80 and passes.
        const double width = static_cast<double>(std::int64_t{frame->right} - frame->left);
        const double height = static_cast<double>(std::int64_t{frame->bottom} - frame->top);
        if (width < smallest_window_width || height < smallest_window_height) continue;
        const auto app_name = os.screen_capture->window_app_name(window);
        // A window without a readable application name is kept with an empty one. Its z comes from
        // a listing made for it alone, so places may shift between entries if the stacking changes
        // meanwhile.
        out.push_back(SelectableWindow{
            .id = os::low_32_bits(window),
            .title = *title,
            .app_name = app_name ? *app_name : std::string(),
            .rect = {static_cast<double>(frame->left), static_cast<double>(frame->top), width, height},
            .z = z_from_bottom(*os.window_list, window),
        });
    }
    return out;
}

shell::WindowSettings selector_window_settings(const screenshot::DisplayInfo& display) {
    // Divides physical bounds into logical ones: 2560 pixels at scale 1.25 become 2048.
    const double s = display.scale;
    shell::WindowSettings settings =
        overlay_window_settings(std::string(windowing::selector_label), "index.html#/selector", "Select Area",
                                shell::LogicalPosition{display.rect.x / s, display.rect.y / s},
                                shell::LogicalSize{display.rect.w / s, display.rect.h / s});
    settings.position_scale = s;
    // Unlike the capture overlays, the selector takes the user's input.
    settings.focus = true;
    return settings;
}

shell::Result<void> open_selector_window(const shell::AppHandle& app, const screenshot::DisplayInfo& display) {
    auto window = app.create_window(selector_window_settings(display));
    // Only a failed creation is an error; the result of the focus request is dropped.
    if (!window) return std::unexpected(std::move(window.error()));
    (void)window->set_focus();
    return {};
}

void close_selector_window(const shell::AppHandle& app) {
    if (auto window = app.get_window(windowing::selector_label)) (void)window->close();
}

}  // namespace quorvane::overlay
