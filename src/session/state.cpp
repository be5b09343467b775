/*
 * Turns a snapshot of the recorder into the JSON the pages read. app_state_json builds the whole
 * object, taking the phase's word from phase_word and the target from capture_target_json, which
 * nests its rectangle through serialize_rect; serialize_app_state adds only the compact writing.
 * The functions work on their arguments alone and keep no state between calls.
 */
#include "session/state.h"

#include <type_traits>

namespace quorvane::session {

namespace json = support::json;

std::string_view phase_word(RecorderPhase phase) {
    switch (phase) {
        case RecorderPhase::idle: return "idle";
        case RecorderPhase::recording: return "recording";
        case RecorderPhase::paused: return "paused";
        case RecorderPhase::pending_save: return "pendingSave";
        case RecorderPhase::saving: return "saving";
    }
    // Reached only by a value outside the enumerators, such as 7 cast to the type. The switch has
    // no default, so a compiler that checks enum switches can point out a phase without a word.
    return "idle";
}

void serialize_rect(json::Ordered& object, std::string_view key, const Rect& rect) {
    json::Ordered value = json::Ordered::object();
    value["x"] = rect.x;
    value["y"] = rect.y;
    value["w"] = rect.w;
    value["h"] = rect.h;
    object[std::string(key)] = std::move(value);
}

json::Ordered capture_target_json(const CaptureTarget& target) {
    json::Ordered object = json::Ordered::object();
    std::visit(
        [&object](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, DisplayTarget>) {
                object["kind"] = "display";
                object["display_id"] = t.display_id;
            } else if constexpr (std::is_same_v<T, RegionTarget>) {
                object["kind"] = "region";
                object["display_id"] = t.display_id;
                serialize_rect(object, "rect", t.rect);
            } else {
                // Takes whatever alternative is left, so a new kind of target needs its own branch
                // above: here it would either fail to compile or be written as a window.
                object["kind"] = "window";
                object["window_id"] = t.window_id;
                serialize_rect(object, "fallback", t.fallback);
            }
        },
        target);
    return object;
}

json::Ordered app_state_json(const AppStateSnapshot& snapshot) {
    json::Ordered object = json::Ordered::object();
    object["phase"] = phase_word(snapshot.phase);
    // Comes from its own field, not from steps.size(); nothing here makes the two agree.
    object["stepCount"] = snapshot.step_count;
    object["pendingUploads"] = snapshot.pending_uploads;
    // Without a target the key is still written, as null. The null is wrapped in Ordered because
    // both arms of the conditional need one type.
    object["target"] = snapshot.target ? capture_target_json(*snapshot.target) : json::Ordered(nullptr);
    json::Ordered steps = json::Ordered::array();
    for (const StepEntry& step : snapshot.steps) {
        json::Ordered entry = json::Ordered::object();
        entry["index"] = step.index;
        entry["description"] = step.description;
        steps.push_back(std::move(entry));
    }
    object["steps"] = std::move(steps);
    return object;
}

std::string serialize_app_state(const AppStateSnapshot& snapshot) {
    return support::json::write_compact(app_state_json(snapshot));
}

}  // namespace quorvane::session
