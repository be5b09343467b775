// The displays of the simulated desktop as the home view lists them, through the headless
// program: names, scales, fallbacks, enumeration failures, and the settings beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_program.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using ::testing::HasSubstr;

// Each test starts its own headless program on a simulated desktop and talks to it through the
// main page. "sim|desktop" reshapes that desktop while the program runs, and "home_context" is
// then asked again to see what the home view would list. A change stays in force for the rest of
// the test, so the steps depend on their order. Fallbacks and failures leave the reply a success
// and show up in the log on standard error instead.
TEST(HomeContext, DefaultDesktopSignedOut) {
    CaptureProgram program({.signed_in = false});
    ASSERT_TRUE(program.ready());
    auto context = program.main().invoke("home_context");
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(
        *context,
        Json::parse(
            R"({"account":null,"permissions":{"accessibility":true,"screenRecording":true},)"
            R"("displays":[{"id":65537,"name":"Sim Display","rect":{"x":0.0,"y":0.0,"w":1920.0,"h":1080.0},)"
            R"("scale":1.0,"is_primary":true}],"savedRegions":[],"hasLastRegion":false,"selectedDisplay":null,)"
            R"("defaultIsPublic":true,"defaultTeamAccess":20,"showTrayIcon":true,"version":"3.0.4","platform":"windows"})"));
}

TEST(HomeContext, DisplaysWithTheirFallbacksAndTheStoredChoices) {
    // The stored values differ from the defaults in the first test, for example team access 10
    // against 20, so a match below proves that the settings were read. CaptureProgram writes them
    // to settings.json before it starts the program.
    const Json settings = {
        {"savedRegions",
         {{{"name", "Form"}, {"displayId", 2}, {"rect", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}}},
          {{"name", "__last"}, {"displayId", 2}, {"rect", {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}}}}},
        {"lastRegion", {{"name", "__last"}, {"displayId", 2}, {"rect", {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}}}},
        {"selectedDisplay", 3},
        {"defaultTeamAccess", 10}};
    CaptureProgram program({.signed_in = true, .settings = settings});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    // Side by side: a 144 DPI display, one whose scale and DPI reads fail, one that no display
    // path drives and whose bounds come from the monitor information, one that cannot be read.
    ASSERT_TRUE(page.invoke("sim|desktop",
                            {{"monitors",
                              {{{"handle", 1},
                                {"x", 0},
                                {"width", 2880},
                                {"height", 1620},
                                {"dpi", 144},
                                {"friendly_name", "Studio Display"}},
                               {{"handle", 0x200000002}, {"x", 2880}, {"primary", true}, {"fail", {"scale", "dpi"}}},
                               {{"handle", 3}, {"x", 4800}, {"path", false}, {"fail", {"width"}}},
                               {{"handle", 4}, {"x", 6720}, {"fail", {"x", "monitor_information"}}}}}}));
    auto context = page.invoke("home_context");
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->at("account").at("email"), "kim@example.test");
    // Display 1 has scale 144 / 96 = 1.5. Handle 0x200000002 is listed as id 2, its low 32 bits,
    // and has scale 1 because both reads fail. Display 3 has no path to take a name from, so it
    // gets the "Unknown Monitor" one. Display 4 has no bounds from either source and is left out,
    // without failing the whole list.
    EXPECT_EQ(
        context->at("displays"),
        Json::parse(
            R"([{"id":1,"name":"Studio Display","rect":{"x":0.0,"y":0.0,"w":2880.0,"h":1620.0},"scale":1.5,"is_primary":false},)"
            R"({"id":2,"name":"Sim Display 2","rect":{"x":2880.0,"y":0.0,"w":1920.0,"h":1080.0},"scale":1.0,"is_primary":true},)"
            R"({"id":3,"name":"Unknown Monitor 3","rect":{"x":4800.0,"y":0.0,"w":1920.0,"h":1080.0},"scale":1.0,"is_primary":false}])"));
    EXPECT_EQ(context->at("savedRegions").size(), 1u) << "__last is never listed";
    EXPECT_EQ(context->at("hasLastRegion"), true);
    // Display 3 counts as listed although its bounds came from the fallback, so the stored choice
    // is still answered.
    EXPECT_EQ(context->at("selectedDisplay"), 3);
    EXPECT_EQ(context->at("defaultTeamAccess"), 10);

    // The stored display is answered only while it is listed.
    ASSERT_TRUE(page.invoke("sim|desktop", {{"monitors", {{{"handle", 7}}}}}));
    context = page.invoke("home_context");
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->at("selectedDisplay"), nullptr);

    // A failed enumeration lists nothing, with a warning in the log.
    ASSERT_TRUE(page.invoke("sim|desktop", {{"fail", {"monitors"}}}));
    context = page.invoke("home_context");
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->at("displays"), Json::array());
    // These lines stem from the first home_context, two such calls back, so one copy of the log
    // serves all three. The warning of the latest call is waited for instead.
    const std::string log = program.program().standard_error();
    EXPECT_THAT(log, HasSubstr("quorvane_desktop_lib::screenshot: display 2: scale via fallback = 1 (scale failed"));
    EXPECT_THAT(log, HasSubstr("display 3: bounds via fallback (Rect { x: 4800, y: 0, w: 1920, h: 1080 })"));
    EXPECT_THAT(log, HasSubstr("display 4: bounds via fallback (none)"));
    EXPECT_TRUE(
        program.program().wait_for_error_text("display enumeration failed: monitors failed: simulated failure"));
}

TEST(SimDesktop, CommandsRejectWhatTheyCannotRead) {
    CaptureProgram program({.signed_in = false});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    auto bad = page.invoke("sim|desktop", {{"monitors", {{{"width", 0}}}}});
    ASSERT_FALSE(bad.has_value());
    // The error names the index of the entry that was refused.
    EXPECT_THAT(bad.error().get<std::string>(), HasSubstr("monitors[0]"));
    bad = page.invoke("sim|desktop", {{"monitors", {{{"fail", {"everything"}}}}}});
    ASSERT_FALSE(bad.has_value());
    // The last test gives the same hook error at start and it is accepted there; as a command to a
    // running program it is refused.
    bad = page.invoke("sim|desktop", {{"hook_errors", {{"mouse", 5}}}});
    ASSERT_FALSE(bad.has_value());
    bad = page.invoke("sim|input", {{"events", {{{"type", "teleport"}}}}});
    ASSERT_FALSE(bad.has_value());
    bad = page.invoke("sim|move_window", {{"handle", 9}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    ASSERT_FALSE(bad.has_value());
    // Nothing changed.
    auto context = page.invoke("home_context");
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->at("displays").size(), 1u);
}

TEST(InputListener, RefusedMouseHookIsLoggedAndTheProgramRunsOn) {
    // The hook error has to be part of the desktop given at start, because "sim|desktop" refuses
    // it later.
    CaptureProgram program({.signed_in = false, .desktop = {{"hook_errors", {{"mouse", 5}}}}});
    ASSERT_TRUE(program.ready());
    // Waiting for this line also makes sure that the hook has already failed before the event
    // below is sent.
    EXPECT_TRUE(program.program().wait_for_error_text(
        "quorvane_desktop_lib::listener::imp: global mouse listener failed: mouse hook error (code 5)"));
    // The reply counts the events that a hook took. The -1 keeps a failed command from passing as
    // zero.
    EXPECT_EQ(program.main().invoke("sim|input", {{"events", {{{"type", "move"}, {"x", 1}, {"y", 1}}}}}).value_or(-1),
              0)
        << "no hook took the event";
    EXPECT_TRUE(program.main().invoke("home_context").has_value());
}

}  // namespace
}  // namespace quorvane::test
