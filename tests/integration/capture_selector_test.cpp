// The region selector through the headless program on the simulated desktop: its window over a
// display, the windows and regions it offers in the display's logical pixels, and confirming a
// drawn or picked choice, which is stored and captured even when the capture then fails to start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_program.h"
#include "kit/headless_app.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;

// Each test starts a program on a described desktop, and most open the selector over a display and
// confirm a rectangle in that display's logical pixels. The results are read from the reply, the
// settings file, the window states and the snapshot's capture target. Stored regions and targets
// are physical desktop pixels: the display's origin plus the logical value times its scale, so x
// 100 on display 2 becomes 1920 + 100 * 1.5 = 2070. An open fills a slot with its display, and
// context and confirm work from that slot, so an open has to come first. The slot outlives both
// cancel and confirm.
Json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// The settings file and the selector's context share this shape but not the unit: regions in
// settings are in physical desktop pixels, those in a context reply in logical pixels from the
// display's corner.
Json region(const char* name, std::uint32_t display, double x, double y, double w, double h) {
    return {{"name", name}, {"displayId", display}, {"rect", rect(x, y, w, h)}};
}

// The position and size are physical pixels of the whole desktop.
Json sim_window(std::uint64_t handle, const char* title, std::int32_t x, std::int32_t y, std::uint32_t w,
                std::uint32_t h, Json extra = Json::object()) {
    Json window = {{"handle", handle}, {"title", title}, {"app_name", "App"}, {"x", x},
                   {"y", y},           {"width", w},     {"height", h}};
    // The extra keys are merged last, so they can replace a default as well as add to it; window
    // 25 below replaces its app_name this way.
    window.update(extra);
    return window;
}

// Display 1: 1920 x 1080 at (0, 0), scale 1, primary. Display 2: 2880 x 1620 at (1920, 0), scale 1.5.
const Json two_monitors = {{{"handle", 1}, {"primary", true}},
                           {{"handle", 2}, {"x", 1920}, {"width", 2880}, {"height", 1620}, {"dpi", 144}}};

// Wraps the rectangle as the "choice" argument of selector_confirm. The extra keys carry the
// optional saveName or windowId.
Json selector_choice(Json r, Json extra = Json::object()) {
    Json choice = {{"rect", std::move(r)}};
    choice.update(extra);
    return {{"choice", choice}};
}

TEST(RegionSelector, NothingAnswersBeforeAnySelectorAndSignedOutOpensNone) {
    CaptureProgram program({.signed_in = false, .desktop = {{"monitors", two_monitors}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    EXPECT_EQ(page.invoke("selector_context"), Reply(std::unexpected(Json("Selector is not open"))));
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 100, 100))),
              Reply(std::unexpected(Json("Selector is not open"))));
    EXPECT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(std::unexpected(Json("not_signed_in"))));
    // The refused open leaves no trace: the slot is still empty, there is no selector window and
    // the main window has not been minimized.
    EXPECT_EQ(page.invoke("selector_context"), Reply(std::unexpected(Json("Selector is not open"))));
    EXPECT_EQ(window_state(page, "selector"), nullptr);
    EXPECT_EQ(window_state(page, "main").at("minimized"), false);
    // An unreadable choice is the command layer's argument error.
    const auto unreadable = page.invoke("selector_confirm", {{"choice", {{"windowId", 3}}}});
    // The choice has no rect. The error is about the argument and not "Selector is not open", so
    // arguments are read before the slot is looked at.
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_THAT(unreadable.error().get<std::string>(), ::testing::HasSubstr("choice"));
}

TEST(RegionSelector, OpensOverTheDisplayInItsLogicalPixels) {
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // An unknown id is an error here; the primary display stands in only when no id is given.
    EXPECT_EQ(page.invoke("open_region_selector", {{"displayId", 7}}),
              Reply(std::unexpected(Json("Display not found"))));
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    const Json selector = window_state(page, "selector");
    ASSERT_FALSE(selector.is_null());
    EXPECT_EQ(selector.at("url"), "http://quorvane.localhost/index.html#/selector");
    EXPECT_EQ(selector.at("title"), "Select Area");
    // The window is placed in logical units of its display: 1920 / 1.5 = 1280 for x, 2880 / 1.5 =
    // 1920 for the width and 1620 / 1.5 = 1080 for the height.
    EXPECT_EQ(selector.at("x"), 1280.0);
    EXPECT_EQ(selector.at("y"), 0.0);
    EXPECT_EQ(selector.at("width"), 1920.0);
    EXPECT_EQ(selector.at("height"), 1080.0);
    EXPECT_EQ(selector.at("focused"), true);
    EXPECT_EQ(selector.at("always_on_top"), true);
    EXPECT_EQ(selector.at("skip_taskbar"), true);
    EXPECT_EQ(selector.at("overlay"), true);
    EXPECT_EQ(selector.at("transparent"), true);
    EXPECT_EQ(selector.at("ignores_cursor_events"), false);
    EXPECT_EQ(window_state(page, "main").at("minimized"), true);

    // Without a display id: the display under the latest mouse move; a point outside every
    // display gives the primary one. A second open replaces the first window.
    ASSERT_EQ(page.invoke("sim|input", {{"events", {{{"type", "move"}, {"x", 2500}, {"y", 1500}}}}}), Reply(Json(1)));
    ASSERT_EQ(page.invoke("open_region_selector"), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_context")->at("display").at("id"), 2);
    // This point is on neither display: display 1 ends at y 1080 and display 2 begins at x 1920.
    // The reply 1 confirms that the mouse hook took the move.
    ASSERT_EQ(page.invoke("sim|input", {{"events", {{{"type", "move"}, {"x", 100}, {"y", 1500}}}}}), Reply(Json(1)));
    ASSERT_EQ(page.invoke("open_region_selector"), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_context")->at("display").at("id"), 1);
    // The list can hold closed windows too, so only open ones are counted. The check is repeated
    // because the replaced window may still be closing when the open has been answered.
    ASSERT_TRUE(eventually([&] {
        auto windows = page.invoke("headless|windows");
        return windows && std::count_if(windows->begin(), windows->end(), [](const Json& w) {
                              return w.at("label") == "selector" && w.at("closed") == false;
                          }) == 1;
    }));
    // Display 1 starts at 0, while the replaced window stood at 1280, so this tells the two apart.
    EXPECT_EQ(window_state(page, "selector").at("x"), 0.0);
}

TEST(RegionSelector, ContextListsTheDisplaysWindowsTopmostFirstAndItsRegions) {
    // Each window tests one rule for display 2. A window belongs to the display that holds its
    // centre, with the left and top edges inside and the right and bottom edges outside. The
    // windows at (3000, 500) lie well within the display, so only their odd property decides: 80 x
    // 60 physical pixels is just large enough, while 79 wide or 59 high is not. Minimized windows,
    // blank titles and unreadable titles or frames drop out, but an unreadable app name does not.
    const Json windows = {
        sim_window(10, "Editor", 2070, 150, 600, 300),        // the display's example window
        sim_window(11, "Left edge", 1820, 0, 200, 100),       // centre x 1920: on the left edge
        sim_window(12, "Right edge", 4700, 0, 200, 100),      // centre x 4800: off the right edge
        sim_window(13, "Bottom edge", 2000, 1570, 200, 100),  // centre y 1620: off the bottom edge
        sim_window(14, "Top edge", 2000, -50, 200, 100),      // centre y 0: on the top edge
        sim_window(15, "Across", 1500, 0, 1000, 300),         // over both displays, centre on 2
        sim_window(16, "Smallest", 3000, 500, 80, 60),
        sim_window(17, "Narrow", 3000, 500, 79, 600),
        sim_window(18, "Low", 3000, 500, 800, 59),
        sim_window(19, "Down", 3000, 500, 800, 600, {{"minimized", true}}),
        sim_window(20, " \t ", 3000, 500, 800, 600),
        sim_window(21, "Unreadable title", 3000, 500, 800, 600, {{"fail", {"title"}}}),
        sim_window(22, "Unreadable frame", 3000, 500, 800, 600, {{"fail", {"frame"}}}),
        sim_window(23, "Own", 3000, 500, 800, 600, {{"pid", 4242}}),
        sim_window(24, "Other display", 100, 100, 800, 600),
        sim_window(25, "No name", 3000, 500, 800, 600, {{"app_name", ""}, {"fail", {"app_name"}}}),
    };
    // The window manager's stacking, topmost first: 15, 14, 10, then one the capture list lacks.
    const Json desktop = {{"monitors", two_monitors}, {"windows", windows}, {"z_order", {15, 14, 10, 99}}};
    // "__lastish" shows that the reserved name is matched whole and not as a prefix. The "__last"
    // among the saved regions differs in size from lastRegion, so the reply shows which of the two
    // is used.
    const Json settings = {{"savedRegions",
                            {region("One", 2, 2070, 150, 600, 300), region("Elsewhere", 1, 0, 0, 100, 100),
                             region("__last", 2, 1920, 0, 300, 300), region("__lastish", 2, 1920, 0, 300, 300)}},
                           {"lastRegion", region("__last", 2, 1920, 0, 2880, 1620)}};
    CaptureProgram program({.desktop = desktop, .settings = settings});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));

    auto context = page.invoke("selector_context");
    ASSERT_TRUE(context.has_value()) << context.error();
    // The display's own rect stays in physical desktop pixels; only windows and regions are
    // converted.
    EXPECT_EQ(context->at("display"), (Json{{"id", 2},
                                            {"name", "Sim Display 2"},
                                            {"rect", rect(1920, 0, 2880, 1620)},
                                            {"scale", 1.5},
                                            {"is_primary", false}}));
    // The expected places are written as divisions where they do not come out even, so that they
    // give the same doubles as the program's conversion and can be compared exactly.
    const auto listed = [](std::uint32_t id, const char* title, const char* app, Json r) {
        return Json{{"id", id}, {"title", title}, {"app_name", app}, {"rect", std::move(r)}};
    };
    // z from the bottom: 15 is 3, 14 is 2, 10 is 1; the rest are 0 and keep the capture list's order.
    EXPECT_EQ(context->at("windows"),
              Json::array({
                  listed(15, "Across", "App", rect(-280, 0, 1000 / 1.5, 200)),
                  listed(14, "Top edge", "App", rect(80 / 1.5, -50 / 1.5, 200 / 1.5, 100 / 1.5)),
                  listed(10, "Editor", "App", rect(100, 100, 400, 200)),
                  listed(11, "Left edge", "App", rect(-100 / 1.5, 0, 200 / 1.5, 100 / 1.5)),
                  listed(16, "Smallest", "App", rect(720, 500 / 1.5, 80 / 1.5, 40)),
                  listed(25, "No name", "", rect(720, 500 / 1.5, 800 / 1.5, 400)),
              }));
    EXPECT_EQ(context->at("savedRegions"),
              Json::array({region("One", 2, 100, 100, 400, 200), region("__lastish", 2, 0, 0, 200, 200)}));
    // The size 1920 x 1080 is 2880 x 1620 divided by 1.5, so it comes from the lastRegion setting
    // and not from the 300 x 300 entry in the saved list.
    EXPECT_EQ(context->at("lastRegion"), region("__last", 2, 0, 0, 1920, 1080));

    // The other display: its own windows and regions; the last region lies elsewhere.
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 1}}), Reply(Json(nullptr)));
    context = page.invoke("selector_context");
    ASSERT_TRUE(context.has_value());
    // "Across" is missing although it covers part of this display: its centre, x 1500 + 500 =
    // 2000, lies on display 2. A window is therefore offered on one display only.
    EXPECT_EQ(context->at("windows"), Json::array({listed(24, "Other display", "App", rect(100, 100, 800, 600))}));
    EXPECT_EQ(context->at("savedRegions"), Json::array({region("Elsewhere", 1, 0, 0, 100, 100)}));
    EXPECT_EQ(context->at("lastRegion"), nullptr);

    // Without a z-order listing every window is 0: the capture list's order stands. Without a
    // window list there are no windows, and the context still answers.
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    // Only the failure is sent; the monitors and windows described at start stay as they were.
    ASSERT_EQ(page.invoke("sim|desktop", {{"fail", {"z_order"}}}), Reply(Json(nullptr)));
    const auto unstacked = page.invoke("selector_context");
    ASSERT_TRUE(unstacked.has_value());
    std::vector<Json> ids;
    for (const auto& w : unstacked->at("windows")) ids.push_back(w.at("id"));
    // 15 now comes after 14, and 10 comes first, as in the list given at start.
    EXPECT_EQ(Json(ids), Json::array({10, 11, 14, 15, 16, 25}));
    ASSERT_EQ(page.invoke("sim|desktop", {{"fail", {"windows"}}}), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_context")->at("windows"), Json::array());

    // The display is gone: the slot keeps it, the context cannot find it.
    ASSERT_EQ(page.invoke("sim|desktop", {{"monitors", {two_monitors[0]}}, {"fail", Json::array()}}),
              Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_context"), Reply(std::unexpected(Json("Display not found"))));
    // Confirm looks the display up again, since it needs the current origin and scale to turn the
    // choice into physical pixels.
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 100, 100))),
              Reply(std::unexpected(Json("Display not found"))));
}

TEST(RegionSelector, TooSmallASelectionKeepsTheSelectorAndTheSettings) {
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 1}}), Reply(Json(nullptr)));
    // At scale 1 the logical and physical widths are equal. The name must not be saved either,
    // which the missing file below proves.
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(10, 10, 39.9, 300), {{"saveName", "Tiny"}})),
              Reply(std::unexpected(Json("Selection is too small"))));
    // The limit holds for the height on its own, however wide the selection is.
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(10, 10, 300, 39.9))),
              Reply(std::unexpected(Json("Selection is too small"))));
    EXPECT_FALSE(window_state(page, "selector").is_null());
    // settings_file parses with exceptions off, so a file that does not exist comes back as a
    // discarded value.
    EXPECT_TRUE(program.settings_file().is_discarded()) << "nothing was written";
    EXPECT_EQ(page.invoke("snapshot")->at("phase"), "idle");

    // At scale 1.5 the physical size counts: 26.6 logical pixels are 39.9 physical, 30 are 45.
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 26.6, 100))),
              Reply(std::unexpected(Json("Selection is too small"))));
    // 30 * 1.5 = 45 is large enough, though 30 on display 1 would not be. The refused attempt
    // before it left the selector usable, so no new open is needed.
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 30, 30))), Reply(Json(nullptr)));
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 2, 1920, 0, 45, 45));
}

TEST(RegionSelector, NamedChoiceReplacesTheSameNameAndMovesToTheEnd) {
    // Two regions are called "Form" and one "form", to show that the new one replaces each exact
    // match and leaves other spellings alone.
    const Json settings = {{"savedRegions",
                            {region("Form", 1, 0, 0, 500, 500), region("Keep", 1, 10, 10, 100, 100),
                             region("form", 1, 20, 20, 100, 100), region("Form", 1, 30, 30, 100, 100)}}};
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}, .settings = settings});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.listen("app:state"));
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    // The white space around the name is trimmed before it is compared and stored. On display 2,
    // (100, 100, 400, 200) becomes 1920 + 150 = 2070, 150, 600, 300.
    ASSERT_EQ(page.invoke("selector_confirm", selector_choice(rect(100, 100, 400, 200), {{"saveName", "  Form \n"}})),
              Reply(Json(nullptr)));

    const Json p = rect(2070, 150, 600, 300);
    // The file is read straight after the reply, so confirm has to have written it before it
    // answers.
    const Json file = program.settings_file();
    EXPECT_EQ(file.at("savedRegions"),
              Json::array({region("Keep", 1, 10, 10, 100, 100), region("form", 1, 20, 20, 100, 100),
                           region("Form", 2, 2070, 150, 600, 300)}));
    // The last region keeps its reserved name even when the choice was given one of its own.
    EXPECT_EQ(file.at("lastRegion"), region("__last", 2, 2070, 150, 600, 300));
    EXPECT_EQ(page.invoke("snapshot")->at("target"), (Json{{"kind", "region"}, {"display_id", 2}, {"rect", p}}));
    // The window may close a little after the reply, so its state is polled.
    ASSERT_TRUE(eventually([&] { return window_state(page, "selector").is_null(); }));
    EXPECT_FALSE(window_state(page, "countdown").is_null());
    // After a successful start the main window stays down; a failed start brings it back, as a
    // later test checks.
    EXPECT_EQ(window_state(page, "main").at("minimized"), true);
}

TEST(RegionSelector, WhiteSpaceNameSavesOnlyTheLastRegion) {
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}, .settings = {{"savedRegions", Json::array()}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 1}}), Reply(Json(nullptr)));
    // The name is empty once trimmed and counts as none, so the saved list stays as it was and the
    // capture still starts.
    ASSERT_EQ(page.invoke("selector_confirm", selector_choice(rect(5, 6, 70, 80), {{"saveName", " \t "}})),
              Reply(Json(nullptr)));
    EXPECT_EQ(program.settings_file().at("savedRegions"), Json::array());
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 1, 5, 6, 70, 80));
}

TEST(RegionSelector, PickedWindowIsCapturedAndTheSelectionBecomesTheLastRegion) {
    // The window's frame differs from the rectangle the page sends below, so the two sources
    // cannot be mistaken for each other.
    const Json desktop = {{"monitors", two_monitors}, {"windows", {sim_window(10, "Editor", 2070, 150, 600, 300)}}};
    CaptureProgram program({.desktop = desktop});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    // The page gives the window's place as it knew it; the capture follows the window's frame
    // and the last region is what the page gave.
    ASSERT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 100, 100), {{"windowId", 10}})),
              Reply(Json(nullptr)));
    // The fallback is the window's frame at the time of confirming, not the page's 100 x 100.
    EXPECT_EQ(page.invoke("snapshot")->at("target"),
              (Json{{"kind", "window"}, {"window_id", 10}, {"fallback", rect(2070, 150, 600, 300)}}));
    // The page's 100 x 100 at scale 1.5 gives 150 x 150 at the display's corner.
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 2, 1920, 0, 150, 150));
    // Without this the next confirm would fail, because a capture would still be running.
    ASSERT_EQ(page.invoke("discard_capture"), Reply(Json(nullptr)));

    // A window that has closed meanwhile falls back to the selection.
    ASSERT_EQ(page.invoke("selector_confirm", selector_choice(rect(100, 100, 400, 200), {{"windowId", 77}})),
              Reply(Json(nullptr)));
    // The missing window's id is kept in the target, and only the fallback changes to the
    // converted selection.
    EXPECT_EQ(page.invoke("snapshot")->at("target"),
              (Json{{"kind", "window"}, {"window_id", 77}, {"fallback", rect(2070, 150, 600, 300)}}));
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 2, 2070, 150, 600, 300));
}

TEST(RegionSelector, StartFailureAfterConfirmStillSavesClosesAndTellsThePages) {
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.listen("app:error"));
    ASSERT_TRUE(page.listen("app:sign-in-required"));
    // This capture on display 1 is what makes the later start fail.
    ASSERT_EQ(page.invoke("start_full_screen", {{"displayId", 1}}), Reply(Json(nullptr)));

    // While a capture runs the selector still opens (the main window goes down) ...
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 2}}), Reply(Json(nullptr)));
    EXPECT_EQ(window_state(page, "main").at("minimized"), true);
    // ... and confirming stores the choice, closes the selector and reports the running capture.
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 100, 100), {{"saveName", "Corner"}})),
              Reply(std::unexpected(Json("A capture is already running"))));
    // Taking this event off the queue matters further down, where no other app:error may turn up.
    auto error = page.next_event("app:error");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->at("payload"), "A capture is already running");
    // The choice is stored before the start is tried, so the failure does not lose it: 100 * 1.5 =
    // 150 on each side.
    EXPECT_EQ(program.settings_file().at("savedRegions"), Json::array({region("Corner", 2, 1920, 0, 150, 150)}));
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 2, 1920, 0, 150, 150));
    ASSERT_TRUE(eventually([&] { return window_state(page, "selector").is_null(); }));
    EXPECT_EQ(window_state(page, "main").at("minimized"), false);
    // The running capture keeps its own target; the failed start has not touched it.
    EXPECT_EQ(page.invoke("snapshot")->at("target"), (Json{{"kind", "display"}, {"display_id", 1}}));
    // With no capture left running, the next failure can only come from the sign-out.
    ASSERT_EQ(page.invoke("discard_capture"), Reply(Json(nullptr)));

    // Signed out between open and confirm: the sign-in is asked for instead.
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 1}}), Reply(Json(nullptr)));
    // The sign-out has to follow the open, because a signed-out user cannot open the selector at
    // all.
    ASSERT_EQ(page.invoke("sign_out"), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("selector_confirm", selector_choice(rect(50, 60, 700, 400))),
              Reply(std::unexpected(Json("not_signed_in"))));
    EXPECT_TRUE(page.next_event("app:sign-in-required").has_value());
    // To show that an event does not come, the test has to wait for a while; a short limit keeps
    // that wait small.
    EXPECT_FALSE(page.next_event("app:error", 200ms).has_value());
    // The region is saved even though the user is signed out. Display 1 has scale 1 and origin (0,
    // 0), so the numbers are unchanged.
    EXPECT_EQ(program.settings_file().at("lastRegion"), region("__last", 1, 50, 60, 700, 400));
    ASSERT_TRUE(eventually([&] { return window_state(page, "selector").is_null(); }));
    EXPECT_EQ(window_state(page, "main").at("minimized"), false);
}

TEST(RegionSelector, CancelBringsMainBackAndConfirmStillWorksAfterIt) {
    CaptureProgram program({.desktop = {{"monitors", two_monitors}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_EQ(page.invoke("open_region_selector", {{"displayId", 1}}), Reply(Json(nullptr)));
    ASSERT_EQ(window_state(page, "main").at("minimized"), true);
    // Cancel is sent from the selector's own page, as a second client, while the main page's
    // client watches the result.
    auto selector = program.open_page("selector");
    ASSERT_TRUE(selector.has_value());
    ASSERT_EQ(selector->invoke("selector_cancel"), Reply(Json(nullptr)));
    ASSERT_TRUE(eventually([&] { return window_state(page, "selector").is_null(); }));
    const Json main = window_state(page, "main");
    EXPECT_EQ(main.at("minimized"), false);
    EXPECT_EQ(main.at("focused"), true);
    // The slot keeps the last display.
    EXPECT_EQ(page.invoke("selector_context")->at("display").at("id"), 1);
    // The selector window is gone, but confirm needs only the display in the slot, so it still
    // starts a capture.
    ASSERT_EQ(page.invoke("selector_confirm", selector_choice(rect(0, 0, 640, 480))), Reply(Json(nullptr)));
    EXPECT_EQ(page.invoke("snapshot")->at("target"),
              (Json{{"kind", "region"}, {"display_id", 1}, {"rect", rect(0, 0, 640, 480)}}));
}

}  // namespace
}  // namespace quorvane::test
