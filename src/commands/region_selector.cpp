/*
 * Opens a selector window over one display and turns what the user confirms into a stored region
 * and a capture. Opening puts the display's id in a process-wide slot, and confirming reads it
 * back, because the choice holds only coordinates local to that display. Opening calls
 * minimize_main_show_border; cancelling, or failing to create the window, calls
 * hide_border_focus_main. The windows that can be picked are listed separately, from the os
 * facilities.
 */
#include "commands/region_selector.h"

#include <algorithm>

#include "auth/session.h"
#include "listener/input_listener.h"
#include "os/display_config.h"
#include "os/screen_capture.h"
#include "os/window_list.h"
#include "overlay/window_helpers.h"
#include "overlay/window_labels.h"
#include "session/capture_start.h"
#include "support/text.h"

namespace quorvane::commands {

namespace json = support::json;

void SelectorDisplay::store(std::uint32_t display_id) {
    std::lock_guard lock(mutex_);
    display_id_ = display_id;
}

// Returns a copy made under the lock, so the caller can use it while another thread stores a new
// id.
std::optional<std::uint32_t> SelectorDisplay::load() const {
    std::lock_guard lock(mutex_);
    return display_id_;
}

// The static is constructed once, on first use, even when threads race for it; opening and
// confirming thus share one slot.
SelectorDisplay& selector_display() {
    static SelectorDisplay slot;
    return slot;
}

json::Result<SelectorChoice> read_selector_choice(const json::Value& value) {
    json::RecordReader record(value, "SelectorChoice", {"rect", "windowId", "saveName"});
    SelectorChoice choice{record.required("rect", read_rect), record.optional_u32("windowId"),
                          record.optional_string("saveName")};
    return record.finish(std::move(choice));
}

namespace {

// Without registered facilities the list is empty, which the callers see as a display that was not
// found.
std::vector<screenshot::DisplayInfo> displays_of(const shell::AppHandle& app) {
    const auto facilities = app.try_state<os::Facilities>();
    return facilities ? screenshot::list_displays(*facilities) : std::vector<screenshot::DisplayInfo>{};
}

// Asks for the list again at each call, so an id stored at opening gives nullopt once its display
// is no longer listed.
std::optional<screenshot::DisplayInfo> listed_display(const shell::AppHandle& app, std::uint32_t display_id) {
    const auto displays = displays_of(app);
    const auto found =
        std::find_if(displays.begin(), displays.end(), [&](const auto& display) { return display.id == display_id; });
    if (found == displays.end()) return std::nullopt;
    return *found;
}

// The window's place counted from the bottom of a fresh z-order listing (topmost first).
std::uint32_t z_from_bottom(os::WindowList& list, os::WindowHandle window) {
    const auto order = list.z_order();
    if (!order) return 0;
    const auto found = std::find(order->begin(), order->end(), window);
    if (found == order->end()) return 0;
    // In an order of four windows, the one at index 1 is 3 steps from the end and gets 2; the last
    // one gets 0, the same as a window that is not listed.
    return static_cast<std::uint32_t>(std::distance(found, order->end()) - 1);
}

}  // namespace

std::vector<SelectableWindow> list_selectable_windows(const os::Facilities& os, std::uint32_t own_process_id) {
    std::vector<SelectableWindow> out;
    // All three facilities are needed below: one lists and names the windows, one gives process
    // and z-order, one gives the frame.
    if (!os.screen_capture || !os.window_list || !os.display_config) return out;
    const auto windows = os.screen_capture->windows();
    if (!windows) return out;
    for (const os::WindowHandle window : *windows) {
        if (os.window_list->process_id(window) == own_process_id) continue;
        if (os.window_list->is_minimized(window)) continue;
        const auto title = os.screen_capture->window_title(window);
        // A title of nothing but white space counts as none, yet a title that passes is kept
        // untrimmed.
        if (!title || support::text::trim(*title).empty()) continue;
        const auto frame = os.display_config->extended_frame_bounds(window);
        if (!frame) continue;
        // Widened to 64 bits before the subtraction: edges at -2000000000 and 2000000000 are
        // 4000000000 apart, which a signed 32-bit result could not hold.
        const double width = static_cast<double>(std::int64_t{frame->right} - frame->left);
        const double height = static_cast<double>(std::int64_t{frame->bottom} - frame->top);
        // One short side is enough to drop a window: 79 x 500 goes, 80 x 60 stays.
        if (width < smallest_window_width || height < smallest_window_height) continue;
        // An unreadable application name does not exclude the window; it is listed with an empty
        // one.
        const auto app_name = os.screen_capture->window_app_name(window);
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
    const double s = display.scale;
    shell::WindowSettings settings;
    settings.label = std::string(overlay::selector_label);
    settings.url = {shell::WindowUrl::Kind::app, "index.html#/selector"};
    settings.title = "Select Area";
    // Display bounds are physical and window settings logical, hence the division: at scale 2, a
    // display at x 2560 and 3840 wide gives position 1280 and width 1920. selector_confirm
    // multiplies by the same scale on the way back.
    settings.position = shell::LogicalPosition{display.rect.x / s, display.rect.y / s};
    settings.inner_size = shell::LogicalSize{display.rect.w / s, display.rect.h / s};
    settings.decorations = false;
    settings.transparent = true;
    settings.always_on_top = true;
    settings.always_on_bottom = false;
    settings.skip_taskbar = true;
    settings.focus = true;
    settings.resizable = false;
    settings.shadow = false;
    settings.visible_on_all_workspaces = true;
    return settings;
}

void close_selector_window(const shell::AppHandle& app) {
    if (auto window = app.get_window(overlay::selector_label)) (void)window->close();
}

CommandResult open_region_selector(const shell::AppHandle& app, std::optional<std::uint32_t> display_id) {
    // Checked before anything changes, so a refused call leaves an open selector alone.
    if (!auth::is_signed_in()) return std::unexpected(std::string(session::not_signed_in));
    close_selector_window(app);

    std::optional<screenshot::DisplayInfo> display;
    if (display_id) {
        // An id that is not listed is an error; there is no falling back to the display under the
        // mouse.
        display = listed_display(app, *display_id);
        if (!display) return std::unexpected(std::string(screenshot::display_not_found));
    } else {
        const listener::MousePosition mouse = listener::last_mouse_position().load();
        const auto facilities = app.try_state<os::Facilities>();
        if (facilities) display = screenshot::display_at_point(*facilities, mouse.x, mouse.y);
        if (!display) return std::unexpected(std::string(session::no_display_found));
    }
    // Stored before the window is created, so that the id is in place by the time the page can
    // confirm.
    selector_display().store(display->id);

    overlay::minimize_main_show_border(app);
    auto window = app.create_window(selector_window_settings(*display));
    if (!window) {
        // The main window was already minimized for the selector, so a failed creation has to call
        // the helper that selector_cancel uses.
        overlay::hide_border_focus_main(app);
        return std::unexpected(window.error().message);
    }
    (void)window->set_focus();
    return null_answer();
}

CommandResult selector_confirm(const shell::AppHandle& app, session::Recorder& recorder, SettingsState& state,
                               const SelectorChoice& choice) {
    const std::optional<std::uint32_t> display_id = selector_display().load();
    if (!display_id) return std::unexpected(std::string(selector_not_open));
    // Looked up again rather than remembered, so that the conversion below uses the display's
    // present position and scale.
    const std::optional<screenshot::DisplayInfo> display = listed_display(app, *display_id);
    if (!display) return std::unexpected(std::string(screenshot::display_not_found));

    const double s = display->scale;
    const double pw = choice.rect.w * s;
    const double ph = choice.rect.h * s;
    // Measured after scaling: at scale 2 a side of 20 logical pixels is 40 physical ones and just
    // passes.
    if (pw < smallest_selection || ph < smallest_selection) return std::unexpected(std::string(selection_too_small));
    // Local logical pixels become physical desktop coordinates: with the display at x 1920 and
    // scale 1.5, a local x of 100 becomes 1920 + 150 = 2070.
    const screenshot::Rect selection{display->rect.x + choice.rect.x * s, display->rect.y + choice.rect.y * s, pw, ph};

    screenshot::CaptureTarget target = screenshot::RegionTarget{display->id, selection};
    // A picked window replaces the region as the target. Its frame is read now, with the drawn
    // rectangle as the fallback; the settings store the rectangle in both cases.
    if (choice.window_id) {
        const auto facilities = app.try_state<os::Facilities>();
        const std::optional<screenshot::Rect> frame =
            facilities ? screenshot::window_bounds_by_id(*facilities, *choice.window_id) : std::nullopt;
        target = screenshot::WindowTarget{*choice.window_id, frame.value_or(selection)};
    }

    state.with_lock([&](Settings& settings) {
        settings.last_region = SavedRegion{std::string(last_region_name), display->id, selection};
        // Leaves only the lambda; the last region is already set by then.
        if (!choice.save_name) return;
        const std::string name(support::text::trim(*choice.save_name));
        if (name.empty()) return;
        // Removing the name first makes a reused name replace the old region, and the new one
        // moves to the end of the list.
        std::erase_if(settings.saved_regions, [&](const SavedRegion& region) { return region.name == name; });
        settings.saved_regions.push_back(SavedRegion{name, display->id, selection});
    });
    save_settings(app, state);
    // The selector lies on top of the area to be captured, so its close is requested before the
    // capture begins.
    close_selector_window(app);

    if (auto started = session::begin_capture(recorder, target); !started) {
        // The report reads the message before the next line moves it away.
        session::report_start_failure(app, started.error());
        return std::unexpected(std::move(started.error()));
    }
    return null_answer();
}

// Leaves the settings and the stored display id as they are.
CommandResult selector_cancel(const shell::AppHandle& app) {
    close_selector_window(app);
    overlay::hide_border_focus_main(app);
    return null_answer();
}

}  // namespace quorvane::commands
