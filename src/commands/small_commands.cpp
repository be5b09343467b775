/*
 * Forwards short commands to the recorder, the windowing layer or the settings and wraps the
 * outcome as a command answer. Commands with no result of their own answer null as soon as the
 * forwarded call returns. The permission commands answer constants and touch no state. The one
 * settings edit takes the state's lock in separate steps: change, save, then list.
 */
#include "commands/small_commands.h"

#include <vector>

#include "session/save_flow.h"
#include "windowing/window_moves.h"

namespace quorvane::commands {

namespace json = support::json;

CommandResult snapshot(session::Recorder& recorder) { return session::app_state_json(recorder.snapshot()); }

CommandResult request_save(session::Recorder& recorder) {
    recorder.request_save();
    return null_answer();
}

CommandResult cancel_save(session::Recorder& recorder) {
    recorder.cancel_save();
    return null_answer();
}

CommandResult discard_capture(session::Recorder& recorder) {
    recorder.discard();
    return null_answer();
}

CommandResult pause_capture(session::Recorder& recorder) {
    session::pause_capture(recorder);
    return null_answer();
}

CommandResult resume_capture(session::Recorder& recorder) {
    // Two separate locked steps: the hold-off applies in every phase, the resume only when paused.
    recorder.suppress_clicks_for(500);
    recorder.resume();
    return null_answer();
}

CommandResult save_guide(session::Recorder& recorder, os::Facilities& os, const std::string& title, bool is_public,
                         std::int64_t team_access) {
    // The flow's error is passed on unchanged as the command's error; on success the URL alone
    // becomes the JSON answer.
    auto url = session::save_guide_flow(recorder, os, title, is_public, team_access);
    if (!url) return std::unexpected(std::move(url.error()));
    return json::Ordered(std::move(*url));
}

CommandResult hide_main_window(const shell::AppHandle& app) {
    windowing::minimize_main_show_border(app);
    return null_answer();
}

json::Ordered permissions_object() {
    json::Ordered object = json::Ordered::object();
    object["accessibility"] = true;
    object["screenRecording"] = true;
    return object;
}

CommandResult get_permissions() { return permissions_object(); }

CommandResult is_translocated() { return json::Ordered(false); }

CommandResult request_permission(const std::string&) { return null_answer(); }

CommandResult open_permission_settings(const std::string&) { return null_answer(); }

CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state, const std::string& name) {
    // The lock is released when this call returns, which it must be, because save_settings takes
    // the same non-reentrant lock. Duplicates go together: deleting "A" from A, B, A leaves B.
    state.with_lock([&name](Settings& settings) {
        std::erase_if(settings.saved_regions, [&name](const SavedRegion& region) { return region.name == name; });
    });
    // Written even when nothing matched, like every other change.
    save_settings(app, state);
    // Lists from the state as it is now, under a fresh lock, so a change made by another thread
    // since the removal shows up in the answer.
    const auto remaining =
        state.with_lock([](const Settings& settings) { return listed_saved_regions(settings.saved_regions); });
    return serialize_saved_regions(remaining);
}

}  // namespace quorvane::commands
