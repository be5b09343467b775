#pragma once

// The capture state as the pages see it: the snapshot record and its JSON form (the Recorder
// publishes it as "app:state").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screenshot/target.h"
#include "support/json.h"

namespace quorvane::session {

// The capture target and its rectangle live with the code that resolves them.
using screenshot::CaptureTarget;
using screenshot::DisplayTarget;
using screenshot::Rect;
using screenshot::RegionTarget;
using screenshot::WindowTarget;

enum class RecorderPhase : std::uint8_t {
    idle = 0,
    recording = 1,
    paused = 2,
    pending_save = 3,
    saving = 4,
};

// "idle", "recording", "paused", "pendingSave" or "saving".
[[nodiscard]] std::string_view phase_word(RecorderPhase phase);

struct StepEntry {
    std::string description;
    // The step's 0-based position in the capture.
    std::uint64_t index = 0;

    friend bool operator==(const StepEntry&, const StepEntry&) = default;
};

// A copy of the Recorder taken under its lock; it owns its texts.
struct AppStateSnapshot {
    std::vector<StepEntry> steps;
    std::optional<CaptureTarget> target;
    std::uint64_t step_count = 0;
    std::uint64_t pending_uploads = 0;
    RecorderPhase phase = RecorderPhase::idle;
};

// Adds `key` with the Rect object {"x","y","w","h"} to `object`, after the keys it already has.
// Non-finite numbers are written as null.
void serialize_rect(support::json::Ordered& object, std::string_view key, const Rect& rect);

// {"kind":"display","display_id":N}, {"kind":"region","display_id":N,"rect":{..}} or
// {"kind":"window","window_id":N,"fallback":{..}}.
[[nodiscard]] support::json::Ordered capture_target_json(const CaptureTarget& target);

// The payload of "app:state" and the answer of the command `snapshot`, as a JSON value.
[[nodiscard]] support::json::Ordered app_state_json(const AppStateSnapshot& snapshot);

// The same payload written compactly, keys in the order phase, stepCount, pendingUploads,
// target, steps.
[[nodiscard]] std::string serialize_app_state(const AppStateSnapshot& snapshot);

}  // namespace quorvane::session
