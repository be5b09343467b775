/*
 * Starts captures of a display or a region and begins the countdown. Each start picks a target
 * from its arguments or the settings, hands it to the session's start functions and passes their
 * result through answer_start. Settings are read by copying one value out under their lock, so no
 * start runs while that lock is held.
 */
#include "commands/capture_commands.h"

#include <algorithm>

#include "overlay/countdown.h"
#include "screenshot/displays.h"
#include "session/capture_start.h"
#include "windowing/app_error.h"

namespace quorvane::commands {

namespace {

CommandResult answer_start(session::StartResult result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return null_answer();
}

std::optional<std::uint32_t> selected_display(SettingsState& state) {
    return state.with_lock([](const Settings& s) { return s.selected_display; });
}

}  // namespace

CommandResult start_full_screen(const shell::AppHandle& app, session::Recorder& recorder, SettingsState& state,
                                std::optional<std::uint32_t> display_id) {
    // An id that is not listed, say of a display unplugged since the page asked, is treated like
    // no id: it is not stored and the start falls through to the preferred display.
    if (display_id) {
        const std::vector<screenshot::DisplayInfo> displays = screenshot::app_displays(app);
        if (std::any_of(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *display_id; })) {
            // The capture goes ahead when the preferred display cannot be stored; the user is told.
            if (auto saved = change_settings(app, state, [&](Settings& s) { s.selected_display = display_id; }); !saved)
                (void)windowing::emit_app_error(app, saved.error());
            return answer_start(session::begin_capture(recorder, screenshot::DisplayTarget{*display_id}));
        }
    }
    // The stored id is passed on unchecked and may be empty; choosing a display from it is left to
    // start_capture_on_display.
    return answer_start(session::start_capture_on_display(app, recorder, selected_display(state)));
}

CommandResult start_last_region(session::Recorder& recorder, SettingsState& state) {
    const std::optional<SavedRegion> last = state.with_lock([](const Settings& s) { return s.last_region; });
    if (!last) return std::unexpected(std::string(session::no_previous_region));
    return answer_start(session::begin_capture(recorder, screenshot::RegionTarget{last->display_id, last->rect}));
}

CommandResult start_saved_region(session::Recorder& recorder, SettingsState& state, const std::string& name) {
    const std::optional<SavedRegion> saved = state.with_lock([&](const Settings& s) -> std::optional<SavedRegion> {
        const auto found = std::find_if(s.saved_regions.begin(), s.saved_regions.end(),
                                        [&](const SavedRegion& r) { return r.name == name; });
        if (found == s.saved_regions.end()) return std::nullopt;
        // Copied out, because a reference would point into settings that may change once the lock
        // is released.
        return *found;
    });
    if (!saved) return std::unexpected(std::string(session::saved_region_not_found));
    return answer_start(session::begin_capture(recorder, screenshot::RegionTarget{saved->display_id, saved->rect}));
}

CommandResult countdown_begin(const shell::AppHandle& app, session::Recorder& recorder, std::uint64_t secs) {
    const std::uint64_t deadline = overlay::begin_countdown(app, secs);
    // The slot's lock is released before the Recorder's is taken.
    const std::uint64_t now = overlay::epoch_millis_now();
    // Compares before subtracting because both are unsigned: with a deadline of 10000 and now at
    // 7000 clicks are held off for 3000 ms, while a deadline already passed gives 0 instead of
    // wrapping round to a huge time.
    recorder.suppress_clicks_for(deadline > now ? deadline - now : 0);
    return support::json::Ordered(deadline);
}

}  // namespace quorvane::commands
