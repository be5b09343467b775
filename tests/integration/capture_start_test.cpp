// Starting captures through the headless program on the simulated desktop: the check order, the
// countdown window over the area, its hand-over to the border, the watchdog, the stored preferred
// display, the saved and last regions, and the shortcut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "capture_program.h"
#include "kit/headless_app.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;
using ::testing::HasSubstr;

// Display 1: 1920 x 1080 at (0, 0), 96 DPI, primary. Display 2: 2560 x 1440 at (1920, 0), 120 DPI.
const Json two_displays = {{"monitors",
                            {{{"handle", 1}, {"primary", true}},
                             {{"handle", 2}, {"x", 1920}, {"width", 2560}, {"height", 1440}, {"dpi", 120}}}}};

// Builds a region record in the shape the settings file uses, for both savedRegions and
// lastRegion. The rect is in physical pixels, and nothing here checks that it lies on the display
// it names.
Json region(const char* name, std::uint32_t display, double x, double y, double w, double h) {
    return {{"name", name}, {"displayId", display}, {"rect", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}};
}

// Wall-clock milliseconds, because countdown_begin answers with a deadline on the epoch scale.
// Spans measured wholly inside a test use steady_clock instead, which a change of the system time
// cannot disturb.
std::int64_t epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fixes which refusal wins when several apply. Each start command is tried in a state where more
// than one check could answer, and the exact error text shows which one came first.
TEST(CaptureStart, CheckOrderSignedOutThenTargetThenRunning) {
    {
        // The block destroys this signed-out program before the signed-in one below is
        // constructed.
        CaptureProgram program({.signed_in = false, .desktop = two_displays});
        ASSERT_TRUE(program.ready());
        auto& page = program.main();
        ASSERT_TRUE(page.listen("app:state"));
        // The listed display is stored before any check, so it stays stored.
        EXPECT_EQ(page.invoke("start_full_screen", {{"displayId", 2}}), Reply(std::unexpected(Json("not_signed_in"))));
        // The start was refused, yet display 2 is already in the settings file.
        EXPECT_EQ(program.settings_file().at("selectedDisplay"), 2);
        // Still signed out, but the missing region is reported and not the sign-in: looking up the
        // last region comes before that check. A full-screen start has a display to fall back on,
        // so there the sign-in answers.
        EXPECT_EQ(page.invoke("start_last_region"), Reply(std::unexpected(Json("No previous region"))));
        EXPECT_FALSE(page.next_event("app:state", 200ms).has_value()) << "nothing changed, nothing published";
        EXPECT_EQ(window_state(page, "countdown"), nullptr);
    }
    // Display 9 is not on the simulated desktop, so "Gone" can be found by name but not resolved
    // to a display. "Form" names display 2 and is the region that can start.
    CaptureProgram program(
        {.signed_in = true,
         .desktop = two_displays,
         .settings = {{"savedRegions", {region("Gone", 9, 0, 0, 100, 100), region("Form", 2, 2000, 100, 640, 480)}}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    EXPECT_EQ(page.invoke("start_saved_region", {{"name", "Gone"}}), Reply(std::unexpected(Json("Display not found"))));
    // Names are compared with case: "form" does not find the stored "Form".
    EXPECT_EQ(page.invoke("start_saved_region", {{"name", "form"}}),
              Reply(std::unexpected(Json("Saved region not found"))));
    ASSERT_EQ(page.invoke("start_saved_region", {{"name", "Form"}}), Reply(Json(nullptr)));
    // While a capture runs: a target that does not resolve still answers first.
    EXPECT_EQ(page.invoke("start_saved_region", {{"name", "Gone"}}), Reply(std::unexpected(Json("Display not found"))));
    // Without an id the target resolves, so here the running capture is what refuses the start.
    EXPECT_EQ(page.invoke("start_full_screen"), Reply(std::unexpected(Json("A capture is already running"))));
    auto state = page.invoke("snapshot");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->at("phase"), "recording");
    // The target keeps the stored physical rect unchanged, x = 2000 included; only overlay windows
    // are scaled to logical pixels. The region's name is not part of it, and the stored displayId
    // appears as display_id.
    EXPECT_EQ(state->at("target"), (Json{{"kind", "region"},
                                         {"display_id", 2},
                                         {"rect", {{"x", 2000.0}, {"y", 100.0}, {"w", 640.0}, {"h", 480.0}}}}));
}

// Guards the step from "nothing is running" to "running" against two starts that overlap. If the
// check and the claim were separate steps, both could succeed.
TEST(CaptureStart, TwoStartsAtOnceOnlyOneWins) {
    CaptureProgram program({.desktop = two_displays});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // send does not wait for an answer, so the second request goes out before the first reply is
    // read. Using invoke here would make the starts strictly sequential and the test pointless.
    const auto first = page.send("start_full_screen", {{"displayId", 1}});
    const auto second = page.send("start_full_screen", {{"displayId", 2}});
    const Reply a = page.wait_reply(first);
    const Reply b = page.wait_reply(second);
    // Which request wins is left open; the comparisons add up as 0 or 1 each, so the sum must be
    // exactly one.
    const int wins = (a == Reply(Json(nullptr))) + (b == Reply(Json(nullptr)));
    EXPECT_EQ(wins, 1);
    const Reply& loser = a == Reply(Json(nullptr)) ? b : a;
    EXPECT_EQ(loser, Reply(std::unexpected(Json("A capture is already running"))));
}

// One start command with the stored settings it runs against and the countdown window it must
// produce.
struct CountdownCase {
    const char* name;
    const char* command;
    Json args;
    // nullptr stands for a case that stores no settings.
    Json settings;
    Json countdown;  // the expected window record's geometry and URL
    // Lets GoogleTest print the case by its name in failure messages; found by argument-dependent
    // lookup, so it has to stay a friend or live in this namespace.
    friend void PrintTo(const CountdownCase& c, std::ostream* os) { *os << c.name; }
};

class CountdownWindow : public ::testing::TestWithParam<CountdownCase> {};

// Starts a capture and compares the countdown window with the case's geometry, then with the
// properties shared by every target: no frame, on top, no focus, clicks pass through, hidden from
// the capture itself.
TEST_P(CountdownWindow, CoversTheAreaInLogicalPixels) {
    const CountdownCase& c = GetParam();
    CaptureProgram program({.desktop = two_displays, .settings = c.settings});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // Subscribed before the start, so that the event it publishes cannot be missed.
    ASSERT_TRUE(page.listen("app:state"));
    ASSERT_EQ(page.invoke(c.command, c.args), Reply(Json(nullptr)));

    auto published = page.next_event("app:state");
    ASSERT_TRUE(published.has_value());
    // The phase is already "recording" while the countdown is still on screen; no separate
    // countdown phase is published.
    EXPECT_EQ(published->at("payload").at("phase"), "recording");
    const Json countdown = window_state(page, "countdown");
    ASSERT_FALSE(countdown.is_null());
    // Only the keys a case lists are compared, which is why the last two cases can leave out the
    // URL.
    for (const auto& [key, value] : c.countdown.items()) EXPECT_EQ(countdown.at(key), value) << key;
    EXPECT_EQ(countdown.at("title"), "Quorvane Desktop");
    EXPECT_EQ(countdown.at("decorations"), false);
    EXPECT_EQ(countdown.at("transparent"), true);
    EXPECT_EQ(countdown.at("always_on_top"), true);
    EXPECT_EQ(countdown.at("skip_taskbar"), true);
    EXPECT_EQ(countdown.at("overlay"), true);
    EXPECT_EQ(countdown.at("resizable"), false);
    EXPECT_EQ(countdown.at("focused"), false);
    EXPECT_EQ(countdown.at("ignores_cursor_events"), true);
    // 17 is WDA_EXCLUDEFROMCAPTURE, the value that keeps a window out of screen captures.
    EXPECT_EQ(page.invoke("sim|affinity", {{"handle", countdown.at("native_handle")}}), Reply(Json(17)));
    // No interior is cut out of the countdown window, unlike the border, whose middle is removed.
    EXPECT_EQ(page.invoke("sim|interior", {{"handle", countdown.at("native_handle")}}), Reply(Json(nullptr)));
    EXPECT_EQ(window_state(page, "main").at("minimized"), true);
}

// Display 2 has 120 DPI, a scale of 120 / 96 = 1.25. The region's 1280 x 720 becomes 1024 x 576
// and its corner (100, 80) becomes (80, 64); the whole display's x = 1920 becomes 1536 and its
// width 2560 becomes 2048. The scale comes from the region's displayId, not from where the rect
// lies. Id 7 is not listed, so the stored display 2 is used, and with nothing stored the primary
// display, at scale 1.
INSTANTIATE_TEST_SUITE_P(
    Targets, CountdownWindow,
    ::testing::Values(CountdownCase{"region on a 1.25 display",
                                    "start_last_region",
                                    Json::object(),
                                    {{"lastRegion", region("__last", 2, 100, 80, 1280, 720)}},
                                    {{"x", 80.0},
                                     {"y", 64.0},
                                     {"width", 1024.0},
                                     {"height", 576.0},
                                     {"url", "http://quorvane.localhost/index.html#/countdown?secs=3&radius=13"}}},
                      CountdownCase{"display",
                                    "start_full_screen",
                                    {{"displayId", 2}},
                                    nullptr,
                                    {{"x", 1536.0},
                                     {"y", 0.0},
                                     {"width", 2048.0},
                                     {"height", 1152.0},
                                     {"url", "http://quorvane.localhost/index.html#/countdown?secs=3&radius=0"}}},
                      CountdownCase{"preferred display when the id is not listed",
                                    "start_full_screen",
                                    {{"displayId", 7}},
                                    {{"selectedDisplay", 2}},
                                    {{"x", 1536.0}, {"width", 2048.0}}},
                      CountdownCase{"primary display without a stored one",
                                    "start_full_screen",
                                    Json::object(),
                                    nullptr,
                                    {{"x", 0.0}, {"width", 1920.0}, {"height", 1080.0}}}));

// Two rules share one program: the first of two equally named regions is taken, and an unlisted id
// falls back without being stored.
TEST(CaptureStart, StoresNoDisplayWhenTheIdIsNotListedAndFirstSavedRegionOfANameWins) {
    CaptureProgram program(
        {.desktop = two_displays,
         .settings = {
             {"savedRegions", {region("Twice", 1, 10, 10, 100, 100), region("Twice", 2, 2000, 10, 100, 100)}}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("start_saved_region", {{"name", "Twice"}}), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("snapshot")->at("target").at("display_id"), 1);
    // The running capture has to go first, or the next start would be refused as already running.
    ASSERT_EQ(page.invoke("discard_capture"), Reply(Json(nullptr)));
    ASSERT_EQ(page.invoke("start_full_screen", {{"displayId", 7}}), Reply(Json(nullptr)));
    // Neither id 7 nor a stored preference gives a display, so the primary one, 1, is captured.
    EXPECT_EQ(page.invoke("snapshot")->at("target"), (Json{{"kind", "display"}, {"display_id", 1}}));
    // The file is still the one written before the start: the program never rewrote it.
    EXPECT_FALSE(program.settings_file().contains("selectedDisplay"));
}

// Follows one region capture through its overlays: countdown page, deadline, border, hiding and
// closing. The steps build on each other, so their order matters.
TEST(CaptureStart, CountdownHandsOverToTheBorderOutsideTheArea) {
    CaptureProgram program(
        {.desktop = two_displays, .settings = {{"lastRegion", region("__last", 2, 100, 80, 1280, 720)}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("start_last_region"), Reply(Json(nullptr)));
    // Plays the part of the page inside the countdown window; countdown_begin has to come from
    // somewhere, or the watchdog would end the countdown instead.
    auto countdown = program.open_page("countdown");
    ASSERT_TRUE(countdown.has_value());

    // Read before the call, while the upper bound reads the clock after it, so the deadline is
    // bracketed however long the call takes.
    const std::int64_t before = epoch_ms();
    auto deadline = countdown->invoke("countdown_begin", {{"secs", 3}});
    ASSERT_TRUE(deadline.has_value() && deadline->is_number_unsigned()) << deadline.error();
    EXPECT_GE(deadline->get<std::int64_t>(), before + 3000);
    EXPECT_LE(deadline->get<std::int64_t>(), epoch_ms() + 3000);
    // A reload of the page asks again: the same deadline.
    EXPECT_EQ(countdown->invoke("countdown_begin", {{"secs", 3}}), deadline);
    // A negative length is refused even though a deadline already exists.
    EXPECT_EQ(countdown->invoke("countdown_begin", {{"secs", -1}}).has_value(), false);

    // Only a look that ended before the deadline shows the countdown still running (a loaded
    // machine can take longer than the countdown for the calls above).
    const Json border_during = window_state(page, "border");
    if (epoch_ms() < deadline->get<std::int64_t>()) {
        EXPECT_EQ(border_during, nullptr) << "no border during the countdown";
    }
    // The border is built first and made click-through and excluded from capture after; the
    // exclusion's log line says both are done.
    ASSERT_TRUE(eventually([&] {
        return !window_state(page, "border").is_null() &&
               program.program().standard_error().find("overlay border: affinity=") != std::string::npos;
    }));
    // The border is up by now, so the clock must have reached the deadline; an earlier hand-over
    // fails here.
    EXPECT_GE(epoch_ms(), deadline->get<std::int64_t>());
    EXPECT_EQ(window_state(page, "countdown"), nullptr);
    const Json border = window_state(page, "border");
    // ring=1 goes with a region; a full-display capture gets ring=0.
    EXPECT_EQ(border.at("url"), "http://quorvane.localhost/index.html#/border?pad=26&ring=1");
    EXPECT_EQ(border.at("title"), "Quorvane Capture");
    // The border reaches 26 logical pixels beyond the area on each side: x = 80 - 26 = 54 and
    // width = 1024 + 2 * 26 = 1076.
    EXPECT_EQ(border.at("x"), 80.0 - 26);
    EXPECT_EQ(border.at("y"), 64.0 - 26);
    EXPECT_EQ(border.at("width"), 1024.0 + 52);
    EXPECT_EQ(border.at("height"), 576.0 + 52);
    EXPECT_EQ(border.at("ignores_cursor_events"), true);
    EXPECT_EQ(border.at("focused"), false);
    EXPECT_EQ(border.at("always_on_top"), true);
    EXPECT_EQ(border.at("skip_taskbar"), true);
    EXPECT_EQ(border.at("overlay"), true);
    EXPECT_EQ(page.invoke("sim|affinity", {{"handle", border.at("native_handle")}}), Reply(Json(17)));
    // The ring's 26 logical pixels on the 1.25 display, 32.5 physical ones: the interior over the
    // area is cut away up to the band's whole pixels, so that no pixel of the band covers the area.
    EXPECT_EQ(page.invoke("sim|interior", {{"handle", border.at("native_handle")}}), Reply(Json(32)));
    EXPECT_THAT(program.program().standard_error(),
                HasSubstr("quorvane_desktop_lib::platform::windows: overlay border: affinity=17 (read_back_ok=true, "
                          "want 17), exstyle=0x"));

    // Restoring the main window hides the border; stopping without steps closes it.
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "restore"}}));
    // Hidden and closed are told apart: here the window record must still exist with visible
    // false, and only after request_save does it disappear.
    ASSERT_TRUE(eventually([&] { return window_state(page, "border").value("visible", true) == false; }));
    ASSERT_EQ(page.invoke("request_save"), Reply(Json(nullptr)));
    ASSERT_TRUE(eventually([&] { return window_state(page, "border").is_null(); }));
}

// No countdown page is opened, so countdown_begin is never sent and only the watchdog can bring up
// the border.
TEST(CaptureStart, WatchdogShowsTheBorderWhenTheCountdownPageNeverReports) {
    CaptureProgram program({.desktop = two_displays});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // Taken before the start, so the measured span can only be longer than the program's own wait,
    // never shorter.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(page.invoke("start_full_screen", {{"displayId", 1}}), Reply(Json(nullptr)));
    ASSERT_TRUE(eventually([&] { return !window_state(page, "border").is_null(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5500ms);
    EXPECT_EQ(window_state(page, "countdown"), nullptr);
    const Json border = window_state(page, "border");
    EXPECT_EQ(border.at("url"), "http://quorvane.localhost/index.html#/border?pad=26&ring=0");
    // At scale 1 the border of a whole display starts off screen at 0 - 26 and is 1920 + 52 = 1972
    // wide.
    EXPECT_EQ(border.at("x"), -26.0);
    EXPECT_EQ(border.at("width"), 1920.0 + 52);
    EXPECT_TRUE(program.program().wait_for_error_text("countdown overlay never reported ready; closing it"));
}

// The start still succeeds when its countdown window fails, and the border comes no sooner than it
// does with a silent countdown page.
TEST(CaptureStart, ACountdownWindowThatCannotBeBuiltStillLeavesTheBorderOnceItsTimeHasPassed) {
    CaptureProgram program({.desktop = two_displays});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // Has to be armed before the start, which is what builds the window.
    ASSERT_EQ(page.invoke("headless|fail_window", {{"window", "countdown"}}), Reply(Json(nullptr)));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(page.invoke("start_full_screen", {{"displayId", 1}}), Reply(Json(nullptr)));
    EXPECT_TRUE(program.program().wait_for_error_text(
        "failed to create countdown overlay: simulated failure: the window cannot be built"));
    EXPECT_EQ(window_state(page, "countdown"), nullptr);
    ASSERT_TRUE(eventually([&] { return !window_state(page, "border").is_null(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5500ms);
    const Json border = window_state(page, "border");
    EXPECT_EQ(border.at("url"), "http://quorvane.localhost/index.html#/border?pad=26&ring=0");
    EXPECT_EQ(border.at("width"), 1920.0 + 52);
}

// Excluding the window from capture is best effort: a refusal is logged as a warning, and the
// countdown stays open.
TEST(CaptureStart, RefusedExclusionIsLoggedAndTheCountdownStays) {
    CaptureProgram program({.desktop = {{"fail", {"set_affinity", "get_affinity"}}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("start_full_screen"), Reply(Json(nullptr)));
    const Json countdown = window_state(page, "countdown");
    ASSERT_FALSE(countdown.is_null());
    EXPECT_EQ(page.invoke("sim|affinity", {{"handle", countdown.at("native_handle")}}), Reply(Json(nullptr)));
    // Read once without waiting, so the test also relies on these lines being written by the time
    // the start and the window queries have answered.
    const std::string log = program.program().standard_error();
    EXPECT_THAT(log, HasSubstr("WARN ] quorvane_desktop_lib::platform::windows: SetWindowDisplayAffinity(countdown) "
                               "failed: SetWindowDisplayAffinity failed: access denied (code 5)"));
    // Reading the affinity back fails too, so the 0 comes with read_back_ok=false.
    EXPECT_THAT(log, HasSubstr("overlay countdown: affinity=0 (read_back_ok=false, want 17), exstyle=0x080800A8"));
    EXPECT_THAT(log, HasSubstr("quorvane_desktop_lib::overlay: countdown: window built in "));
}

TEST(CaptureStart, DiscardDuringTheCountdownLeavesNothingToShow) {
    CaptureProgram program({.desktop = two_displays});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("start_full_screen", {{"displayId", 1}}), Reply(Json(nullptr)));
    ASSERT_EQ(page.invoke("discard_capture"), Reply(Json(nullptr)));
    ASSERT_TRUE(eventually([&] { return window_state(page, "countdown").is_null(); }));
    // The countdown still fixes a deadline; its hand-over then finds no border to show.
    auto deadline = page.invoke("countdown_begin", {{"secs", 0}});
    // Zero seconds puts the deadline at the moment of the call, so the hand-over falls well within
    // the pause below.
    ASSERT_TRUE(deadline.has_value() && deadline->is_number_unsigned());
    // The countdown's thread tells nobody when it has handed over: real time for a border it
    // might wrongly show.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(window_state(page, "border"), nullptr);
    EXPECT_EQ(page.invoke("snapshot")->at("phase"), "idle");
}

// Covers the shortcut in three states: signed out, idle and signed in, and during a capture.
TEST(CaptureStart, CtrlShift3SignedOutAsksForSignInAndSignedInCapturesThePreferredDisplay) {
    {
        CaptureProgram program({.signed_in = false});
        ASSERT_TRUE(program.ready());
        auto& page = program.main();
        ASSERT_TRUE(page.listen("app:sign-in-required"));
        ASSERT_TRUE(page.listen("app:error"));
        // Minimized first, so that the later checks prove the shortcut brought the window back and
        // focused it.
        ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}));
        ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+3"}}), Reply(Json(nullptr)));
        auto asked = page.next_event("app:sign-in-required");
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->at("payload"), nullptr);
        // Being signed out is announced by its own event alone, not also as an error.
        EXPECT_FALSE(page.next_event("app:error", 200ms).has_value());
        const Json main = window_state(page, "main");
        EXPECT_EQ(main.at("minimized"), false);
        EXPECT_EQ(main.at("focused"), true);
    }
    CaptureProgram program({.desktop = two_displays, .settings = {{"selectedDisplay", 2}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.listen("app:error"));
    ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+3"}}), Reply(Json(nullptr)));
    // The shortcut carries no display id, so the stored preference, display 2, decides although
    // display 1 is primary.
    EXPECT_EQ(page.invoke("snapshot")->at("target"), (Json{{"kind", "display"}, {"display_id", 2}}));
    // During a capture the shortcut does nothing.
    ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+3"}}), Reply(Json(nullptr)));
    // A start command would be refused here with "A capture is already running"; the shortcut
    // stays silent instead.
    EXPECT_FALSE(page.next_event("app:error", 200ms).has_value());
}

}  // namespace
}  // namespace quorvane::test
