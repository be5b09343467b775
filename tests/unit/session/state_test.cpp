/*
 * Pins down, character for character, the JSON text written for the app state and its capture
 * target. A snapshot or a target is filled by hand, serialized and compared with a literal, so a
 * change in key order, key names or number format fails a test. capture_target_json and
 * serialize_rect are also called directly, with extreme numbers.
 */
#include "session/state.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane::session {
namespace {

TEST(AppStateJson, IdlePayload) {
    EXPECT_EQ(serialize_app_state(AppStateSnapshot{}),
              R"({"phase":"idle","stepCount":0,"pendingUploads":0,"target":null,"steps":[]})");
}

TEST(AppStateJson, RecordingARegionWithOneStep) {
    // The fields are filled in another order than the expected text shows, since the key order is
    // the serializer's.
    AppStateSnapshot snapshot;
    snapshot.steps = {StepEntry{"Click here", 0}};
    snapshot.target = RegionTarget{65537, Rect{100.0, 80.0, 1280.0, 720.0}};
    snapshot.step_count = 1;
    snapshot.pending_uploads = 1;
    snapshot.phase = RecorderPhase::recording;
    EXPECT_EQ(serialize_app_state(snapshot),
              R"({"phase":"recording","stepCount":1,"pendingUploads":1,"target":{"kind":"region",)"
              R"("display_id":65537,"rect":{"x":100.0,"y":80.0,"w":1280.0,"h":720.0}},)"
              R"("steps":[{"index":0,"description":"Click here"}]})");
}

TEST(AppStateJson, DisplayTargetCarriesNoRectangle) {
    // The highest 32-bit value must come out unsigned; through a signed type it would read -1.
    EXPECT_EQ(support::json::write_compact(capture_target_json(DisplayTarget{4294967295u})),
              R"({"kind":"display","display_id":4294967295})");
}

TEST(AppStateJson, WindowTargetWritesItsFallback) {
    // Whole doubles keep their .0, while 1e21 is written with neither .0 nor a plus sign.
    EXPECT_EQ(support::json::write_compact(capture_target_json(WindowTarget{42, Rect{-1920.0, 0.5, 1e21, 0.1}})),
              R"({"kind":"window","window_id":42,"fallback":{"x":-1920.0,"y":0.5,"w":1e21,"h":0.1}})");
}

TEST(AppStateJson, EveryPhaseHasItsWord) {
    const std::pair<RecorderPhase, std::string_view> words[] = {
        {RecorderPhase::idle, "idle"},     {RecorderPhase::recording, "recording"},
        {RecorderPhase::paused, "paused"}, {RecorderPhase::pending_save, "pendingSave"},
        {RecorderPhase::saving, "saving"},
    };
    for (const auto& [phase, word] : words) {
        AppStateSnapshot snapshot;
        snapshot.phase = phase;
        // The opening is 10 characters and the closing quote one more, so for "idle" the first 15
        // are compared. The quote stops a longer word from passing.
        EXPECT_EQ(serialize_app_state(snapshot).substr(0, 11 + word.size()),
                  std::string(R"({"phase":")") + std::string(word) + "\"");
    }
}

TEST(AppStateJson, DescriptionsAreEscapedAndStepsKeepTheirOrder) {
    AppStateSnapshot snapshot;
    snapshot.steps = {StepEntry{R"(Click on "Save \ As")", 0}, StepEntry{"Zeile\n\u00e4\t\x01", 1}};
    snapshot.step_count = 2;
    snapshot.phase = RecorderPhase::paused;
    EXPECT_EQ(serialize_app_state(snapshot),
              R"({"phase":"paused","stepCount":2,"pendingUploads":0,"target":null,"steps":[)"
              R"({"index":0,"description":"Click on \"Save \\ As\""},)"
              "{\"index\":1,\"description\":\"Zeile\\n\u00e4\\t\\u0001\"}]}");
}

TEST(AppStateJson, NonFiniteRectValuesAreNull) {
    support::json::Ordered object = support::json::Ordered::object();
    object["kind"] = "x";
    // JSON has no NaN or infinity, yet the keys must stay in place.
    serialize_rect(object, "rect",
                   Rect{std::numeric_limits<double>::quiet_NaN(), 1.0, std::numeric_limits<double>::infinity(), 2.0});
    EXPECT_EQ(support::json::write_compact(object), R"({"kind":"x","rect":{"x":null,"y":1.0,"w":null,"h":2.0}})");
}

}  // namespace
}  // namespace quorvane::session
