/*
 * Thin steps onto the shared Recorder: snapshot returns its state as JSON and save_guide a URL or
 * an error, while the others answer null whatever phase the Recorder is in, so their answer does
 * not tell a page whether anything changed.
 */
#include "commands/capture_lifecycle_commands.h"

#include "session/save_flow.h"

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
    // The qualifier is needed: this command has the same name and parameter as the session's
    // function.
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
    // The answer waits for the whole save flow, whose error text becomes the command's own.
    auto url = session::save_guide_flow(recorder, os, title, is_public, team_access);
    if (!url) return std::unexpected(std::move(url.error()));
    return json::Ordered(std::move(*url));
}

}  // namespace quorvane::commands
