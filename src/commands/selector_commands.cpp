/*
 * Carries a region selection from opening to capture. Opening picks a display, stores its id
 * through overlay::selector_display and shows the window; confirming loads that id, converts the
 * page's local rectangle to desktop pixels, stores it through change_settings and starts the
 * capture. Confirming therefore needs a display stored by an earlier opening. A failed save is
 * reported but does not stop the capture.
 */
#include "commands/selector_commands.h"

#include <algorithm>
#include <vector>

#include "auth/account.h"
#include "listener/input_listener.h"
#include "os/facilities.h"
#include "overlay/selector.h"
#include "session/capture_start.h"
#include "support/text.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::commands {

namespace json = support::json;

json::Result<SelectorChoice> read_selector_choice(const json::Value& value) {
    json::RecordReader record(value, "SelectorChoice", {"rect", "windowId", "saveName"});
    // Braced initializers run from left to right, so rect is read first. It is the only required
    // field; the window and the name may be missing.
    SelectorChoice choice{record.required("rect", read_rect), record.optional_u32("windowId"),
                          record.optional_string("saveName")};
    return record.finish(std::move(choice));
}

namespace {

// An id that is no longer in the application's display list gives nullopt, which both callers turn
// into display_not_found.
std::optional<screenshot::DisplayInfo> listed_display(const shell::AppHandle& app, std::uint32_t display_id) {
    const auto displays = screenshot::app_displays(app);
    const auto found =
        std::find_if(displays.begin(), displays.end(), [&](const auto& display) { return display.id == display_id; });
    if (found == displays.end()) return std::nullopt;
    return *found;
}

}  // namespace

CommandResult open_region_selector(const shell::AppHandle& app, std::optional<std::uint32_t> display_id) {
    // Comes before the close, so a caller who is not signed in does not lose an open selector.
    if (!auth::is_signed_in()) return std::unexpected(std::string(session::not_signed_in));
    overlay::close_selector_window(app);

    std::optional<screenshot::DisplayInfo> display;
    // An explicit id is binding: if it is not listed the command fails, and the mouse position is
    // consulted only when no id was given.
    if (display_id) {
        display = listed_display(app, *display_id);
        if (!display) return std::unexpected(std::string(screenshot::display_not_found));
    } else {
        const listener::MousePosition mouse = listener::last_mouse_position().load();
        const auto facilities = app.try_state<os::Facilities>();
        if (facilities) display = screenshot::display_at_point(*facilities, mouse.x, mouse.y);
        if (!display) return std::unexpected(std::string(session::no_display_found));
    }
    // Set before the window opens, since its page may confirm as soon as it is shown.
    overlay::selector_display().store(display->id);

    windowing::minimize_main_show_border(app);
    if (auto opened = overlay::open_selector_window(app, *display); !opened) {
        // Calls the same helper as a cancel, because the main window has already been minimized
        // for a selector that did not open.
        windowing::hide_border_focus_main(app);
        return std::unexpected(opened.error().message);
    }
    return null_answer();
}

CommandResult selector_confirm(const shell::AppHandle& app, session::Recorder& recorder, SettingsState& state,
                               const SelectorChoice& choice) {
    const std::optional<std::uint32_t> display_id = overlay::selector_display().load();
    if (!display_id) return std::unexpected(std::string(selector_not_open));
    const std::optional<screenshot::DisplayInfo> display = listed_display(app, *display_id);
    if (!display) return std::unexpected(std::string(screenshot::display_not_found));

    const double s = display->scale;
    const double pw = choice.rect.w * s;
    const double ph = choice.rect.h * s;
    // The limit applies to physical pixels: at scale 1.25, 32 logical pixels make exactly 40 and
    // pass, 31 make 38.75 and fail.
    if (pw < smallest_selection || ph < smallest_selection) return std::unexpected(std::string(selection_too_small));
    // The offset inside the display is scaled and the display's own origin is added unscaled:
    // origin 2560, local x 10 and scale 2 give 2580.
    const screenshot::Rect selection{display->rect.x + choice.rect.x * s, display->rect.y + choice.rect.y * s, pw, ph};

    screenshot::CaptureTarget target = screenshot::RegionTarget{display->id, selection};
    if (choice.window_id) {
        const auto facilities = app.try_state<os::Facilities>();
        const std::optional<screenshot::Rect> frame =
            facilities ? screenshot::window_bounds_by_id(*facilities, *choice.window_id) : std::nullopt;
        // If the window's bounds cannot be found, the target still names the window and takes the
        // drawn rectangle as its frame.
        target = screenshot::WindowTarget{*choice.window_id, frame.value_or(selection)};
    }

    // The last region and a named one are two changes, so that a name too long to be stored still
    // leaves the last region stored. The capture goes ahead either way; the user is told.
    auto saved = change_settings(app, state, [&](Settings& settings) {
        settings.last_region = SavedRegion{std::string(last_region_name), display->id, selection};
    });
    // A missing name and a blank one both end up empty here and store no named region.
    const std::string name(choice.save_name ? support::text::trim(*choice.save_name) : std::string_view());
    // Tried only after the first change succeeded; saved then holds the result of the second, so
    // at most one error is reported below.
    if (saved && !name.empty()) {
        saved = change_settings(app, state, [&](Settings& settings) {
            // Old entries with this name are erased first, so saving under it again replaces them
            // instead of adding a duplicate.
            std::erase_if(settings.saved_regions, [&](const SavedRegion& region) { return region.name == name; });
            settings.saved_regions.push_back(SavedRegion{name, display->id, selection});
        });
    }
    if (!saved) (void)windowing::emit_app_error(app, saved.error());
    overlay::close_selector_window(app);

    if (auto started = session::begin_capture(recorder, target); !started) {
        // Must come before the move in the return, which empties the message.
        session::report_start_failure(app, started.error());
        return std::unexpected(std::move(started.error()));
    }
    return null_answer();
}

CommandResult selector_cancel(const shell::AppHandle& app) {
    overlay::close_selector_window(app);
    windowing::hide_border_focus_main(app);
    return null_answer();
}

}  // namespace quorvane::commands
