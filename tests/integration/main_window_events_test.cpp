// The main window's events, the global shortcuts and a second start, checked against a running
// capture: closing or minimizing "main" keeps the capture going with the border shown, the save
// shortcut in every phase, and which second starts bring the main window forward.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_program.h"
#include "kit/build_paths.h"
#include "kit/headless_app.h"
#include "local_service.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;

bool border_visible(PageClient& page) {
    const Json border = window_state(page, "border");
    return !border.is_null() && border.at("visible") == true;
}

// Starts a capture of the display and lets its countdown hand over to the border at once.
void start_capture_with_border(CaptureProgram& program) {
    auto& page = program.main();
    ASSERT_EQ(page.invoke("start_full_screen"), Reply(Json(nullptr)));
    auto countdown = program.open_page("countdown");
    ASSERT_TRUE(countdown.has_value());
    ASSERT_TRUE(countdown->invoke("countdown_begin", {{"secs", 0}}).has_value());
    ASSERT_TRUE(eventually([&] { return border_visible(page); }));
}

TEST(MainWindowEvents, CloseDuringAPausedCaptureMinimizesAndShowsTheBorderWhileIdleItEndsTheProgram) {
    CaptureProgram program;
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    start_capture_with_border(program);
    ASSERT_EQ(page.invoke("pause_capture"), Reply(Json(nullptr)));
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "restore"}}));
    ASSERT_TRUE(eventually([&] { return !border_visible(page); }));

    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "close_requested"}}));
    ASSERT_TRUE(eventually([&] { return border_visible(page); }));
    const Json main = window_state(page, "main");
    ASSERT_FALSE(main.is_null()) << "the close was turned into a minimize";
    EXPECT_EQ(main.at("minimized"), true);
    EXPECT_EQ(page.invoke("snapshot")->at("phase"), "paused");
    EXPECT_TRUE(program.program().running());

    ASSERT_EQ(page.invoke("discard_capture"), Reply(Json(nullptr)));
    (void)page.invoke("headless|window_event", {{"window", "main"}, {"event", "close_requested"}});
    EXPECT_EQ(program.program().wait(), 0) << program.program().standard_error();
}

TEST(MainWindowEvents, MinimizeAndRestoreMoveTheBorderOnlyWhileOneExists) {
    CaptureProgram program;
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}));
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "restore"}}));
    EXPECT_EQ(window_state(page, "border"), nullptr) << "no capture, no border made";

    start_capture_with_border(program);
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "restore"}}));
    ASSERT_TRUE(eventually([&] { return !border_visible(page); }));
    // A minimize of another window leaves the border as it is.
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "border"}, {"event", "minimize"}}));
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "border"}, {"event", "restore"}}));
    // The program handles a window's events on its main thread, which answers the query below
    // only after them.
    EXPECT_FALSE(border_visible(page));
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}));
    ASSERT_TRUE(eventually([&] { return border_visible(page); }));
    EXPECT_EQ(page.invoke("snapshot")->at("phase"), "recording");
}

TEST(MainWindowEvents, CtrlShift4InEveryPhaseHandsTheDecisionToTheRecorder) {
    CaptureProgram program;
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.listen("app:state"));
    ASSERT_TRUE(page.listen("app:error"));
    ASSERT_TRUE(page.listen("app:save-requested"));
    const auto press = [&] {
        ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}}), Reply(Json(nullptr)));
    };

    // Idle: nothing happens.
    press();
    EXPECT_FALSE(page.next_event("", 300ms).has_value());

    // Recording and paused without steps: the capture ends with nothing to save. A release does nothing.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "recording");
        start_capture_with_border(program);
        if (paused) {
            ASSERT_EQ(page.invoke("pause_capture"), Reply(Json(nullptr)));
        }
        (void)page.take_events();
        ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}, {"state", "released"}}),
                  Reply(Json(nullptr)));
        EXPECT_EQ(page.invoke("snapshot")->at("phase"), paused ? "paused" : "recording");
        press();
        auto error = page.next_event("app:error");
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->at("payload"), "Nothing was captured — no steps recorded.");
        EXPECT_EQ(page.invoke("snapshot")->at("phase"), "idle");
        EXPECT_FALSE(page.next_event("app:save-requested", 200ms).has_value());
        ASSERT_TRUE(eventually([&] { return window_state(page, "border").is_null(); }));
        EXPECT_EQ(window_state(page, "main").at("minimized"), false);
    }
}

TEST(MainWindowEvents, CtrlShift4WhileStoppedForSavingOrSavingChangesNothing) {
    auto started = local_service::LocalService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto service = std::move(*started);
    // The step's upload waits for its token until released, so the save keeps waiting for it.
    service->hold(local_service::Endpoint::token_refresh);
    struct Release {
        local_service::LocalService& service;
        ~Release() { service.release(local_service::Endpoint::token_refresh); }
    } release{*service};
    CaptureProgram program({.environment = {{"QUORVANE_API_BASE", service->api_base()},
                                            {"QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base()},
                                            {"QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base()},
                                            {"QUORVANE_WEB_API_KEY", service->web_api_key()}}});
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    for (const char* event : {"app:state", "app:error", "app:save-requested", "app:uploads"})
        ASSERT_TRUE(page.listen(event));
    const auto press = [&] {
        ASSERT_EQ(page.invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}}), Reply(Json(nullptr)));
    };
    const auto phase = [&] { return page.invoke("snapshot")->at("phase"); };
    // The press is handled on the main thread before it is answered, so whatever it sent came
    // before its reply. Besides that only a late copy of the state we are in may arrive (states
    // are published outside the flow's lock); anything else would be the press's doing.
    const auto only_state_events = [&](const char* expected) {
        for (const auto& event : page.take_events()) {
            EXPECT_EQ(event.at("event"), "app:state") << event.dump();
            if (event.at("event") == "app:state") {
                EXPECT_EQ(event.at("payload").at("phase"), expected);
            }
        }
    };

    start_capture_with_border(program);
    // Clicks count once the start's hold-off has passed; the repeats at the same spot are dropped.
    ASSERT_TRUE(eventually([&] {
        (void)page.invoke("sim|input", {{"events",
                                         {{{"type", "move"}, {"x", 700}, {"y", 400}},
                                          {{"type", "press"}, {"button", "left"}},
                                          {{"type", "release"}, {"button", "left"}}}}});
        return page.invoke("snapshot")->at("stepCount") == 1;
    })) << program.program().standard_error();
    // The click worker publishes its step from its own thread. Publications of two threads are not
    // ordered, so that copy must be in before the press, or it could arrive after the press's own.
    ASSERT_TRUE(eventually([&] {
        const auto state = page.next_event("app:state", 100ms);
        return state.has_value() && state->at("payload").at("stepCount") == 1;
    }));
    press();
    ASSERT_TRUE(page.next_event("app:save-requested").has_value());
    ASSERT_EQ(phase(), "pendingSave");

    // Stopped for saving: a second press changes nothing and sends nothing.
    (void)page.take_events();
    press();
    only_state_events("pendingSave");
    EXPECT_EQ(phase(), "pendingSave");
    EXPECT_EQ(window_state(page, "main").at("minimized"), false);

    // Saving, while the save waits for the upload: the same.
    const auto save = page.send("save_guide", {{"title", "Steps"}, {"isPublic", false}, {"teamAccess", 0}});
    ASSERT_TRUE(eventually([&] { return phase() == "saving"; }));
    (void)page.take_events();
    press();
    only_state_events("saving");
    EXPECT_EQ(phase(), "saving");
    EXPECT_EQ(service->request_count(local_service::Endpoint::create_guide), 0u);

    // The service does not know the session's refresh token: the session is refused, nothing
    // was uploaded, so the save ends without a guide and the capture, which can never be saved,
    // with it.
    service->release(local_service::Endpoint::token_refresh);
    EXPECT_FALSE(page.wait_reply(save, 60s).has_value());
    EXPECT_EQ(phase(), "idle");
    EXPECT_TRUE(service->guides().empty());
}

struct SecondStartCase {
    const char* name;
    std::vector<std::string> args;
    Json delivered;  // the deep-link event's payload, or null for none
    bool brought_forward;
    friend void PrintTo(const SecondStartCase& c, std::ostream* os) { *os << c.name; }
};

class SecondStart : public ::testing::TestWithParam<SecondStartCase> {};

TEST_P(SecondStart, DeliversTheLinkAndBringsMainForwardAsTheArgumentsSay) {
    const SecondStartCase& c = GetParam();
    CaptureProgram program;
    ASSERT_TRUE(program.ready());
    auto& page = program.main();
    ASSERT_TRUE(page.listen("deep-link://new-url"));
    ASSERT_TRUE(page.invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}));

    auto second = Program::start(headless_binary(), program.user(), c.args);
    ASSERT_EQ(second.wait(), 0) << second.standard_error();
    if (c.delivered.is_null()) {
        EXPECT_FALSE(page.next_event("deep-link://new-url", 500ms).has_value());
    } else {
        auto link = page.next_event("deep-link://new-url");
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->at("payload"), c.delivered);
    }
    if (c.brought_forward) {
        EXPECT_TRUE(eventually([&] { return window_state(page, "main").at("minimized") == false; }));
    } else {
        // The second start ends only once the first has posted the hand-over to its main thread,
        // which answers this query after it.
        EXPECT_EQ(window_state(page, "main").at("minimized"), true);
    }
}

// A link's own handling brings main forward too, so only a link that is not delivered shows
// whether the second start's own test held main back.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondStart,
    ::testing::Values(SecondStartCase{"NoArguments", {}, nullptr, true},
                      SecondStartCase{"LowerCaseLink", {"quorvane://record"}, Json::array({"quorvane://record"}), true},
                      SecondStartCase{"LinkAndOneMore", {"quorvane://record", "--extra"}, nullptr, false},
                      SecondStartCase{"OneMoreAndLink", {"--extra", "quorvane://record"}, nullptr, false},
                      SecondStartCase{"SchemeInCapitals", {"--extra", "QUORVANE://record"}, nullptr, true},
                      SecondStartCase{
                          "CapitalLinkDelivered", {"QUORVANE://record"}, Json::array({"quorvane://record"}), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::test
