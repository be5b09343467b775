/*
 * Raises window events and global shortcuts in a headless shell and checks what becomes of the
 * main window, the border and the recorder. start() builds the shell with both handlers and opens
 * the main page, and has to come first because shell and page are empty until then. The page then
 * works as a remote control: its invocations raise the events and window_state reads the result.
 * Window changes may come after the reply to an invocation, so the tests poll for them with
 * eventually.
 */
#include <gtest/gtest.h>

#include "kit/headless_app.h"
#include "lib/main_window_events.h"
#include "lib/shortcuts.h"
#include "session/recorder.h"

namespace quorvane::lib {
namespace {

using test::eventually;
using test::window_state;

// With `no`, the close handler meets an application that has no Recorder among its managed state.
enum class WithRecorder { no, yes };

class MainWindowEventsTest : public ::testing::Test {
  protected:
    // Returns void because ASSERT_TRUE can leave a function of no other return type.
    void start(WithRecorder with_recorder) {
        shell.emplace([&](shell::Builder& builder) {
            builder.on_window_event(on_main_window_event);
            builder.global_shortcuts({*shell::parse_shortcut("ctrl+shift+3"), *shell::parse_shortcut("ctrl+shift+4")},
                                     on_global_shortcut);
            if (with_recorder == WithRecorder::yes) {
                // The Recorder needs the application's handle, so it is made during set-up and not
                // before the shell is built.
                builder.setup([](const shell::AppHandle& handle) { handle.manage(session::Recorder::create(handle)); });
            }
        });
        auto client = shell->open_page("main");
        ASSERT_TRUE(client.has_value()) << client.error();
        page.emplace(std::move(*client));
    }

    // Writes the phase directly under the recorder's lock, which puts a test in the middle of a
    // capture without starting one. No steps come with it.
    void set_phase(session::RecorderPhase phase) {
        shell->app().state<session::Recorder>().with_lock([phase](auto& fields) { fields.phase = phase; });
    }

    // The border is hidden right after creation, so a later visible state must come from the
    // handler under test.
    void open_border() {
        auto border = shell->app().create_window(
            shell::WindowSettings{.label = "border", .url = {shell::WindowUrl::Kind::app, "index.html#/border"}});
        ASSERT_TRUE(border.has_value()) << border.error().message;
        ASSERT_TRUE(border->hide().has_value());
    }

    test::Reply window_event(std::string_view window, std::string_view event) {
        return page->invoke("headless|window_event", {{"window", window}, {"event", event}});
    }

    // Declared before page, so page is destroyed first and does not outlive the application it
    // talks to.
    std::optional<test::HeadlessApp> shell;
    std::optional<test::PageClient> page;
};

TEST_F(MainWindowEventsTest, ClosingMainWhileIdleEndsTheProgramWithZero) {
    start(WithRecorder::yes);
    ASSERT_TRUE(window_event("main", "close_requested").has_value());
    EXPECT_EQ(shell->wait(), 0);
}

TEST_F(MainWindowEventsTest, ClosingMainWithoutARecorderEndsTheProgram) {
    start(WithRecorder::no);
    ASSERT_TRUE(window_event("main", "close_requested").has_value());
    EXPECT_EQ(shell->wait(), 0);
}

TEST_F(MainWindowEventsTest, ClosingMainDuringACaptureMinimizesItAndShowsTheBorder) {
    start(WithRecorder::yes);
    open_border();
    // A paused capture still counts as one in progress: closing main must not end the program and
    // lose it.
    set_phase(session::RecorderPhase::paused);
    ASSERT_TRUE(window_event("main", "close_requested").has_value());
    // Both windows are checked in one poll since they may change one after the other. is_object()
    // comes first because a state of another kind has no fields to read.
    EXPECT_TRUE(eventually([&] {
        const auto main = window_state(*page, "main");
        return main.is_object() && main.at("minimized") == true && window_state(*page, "border").at("visible") == true;
    }));
    EXPECT_TRUE(page->invoke("headless|windows").has_value()) << "the program still runs";
}

TEST_F(MainWindowEventsTest, BorderFollowsMainsMinimizedState) {
    start(WithRecorder::yes);
    open_border();
    ASSERT_TRUE(window_event("main", "minimize").has_value());
    EXPECT_TRUE(eventually([&] { return window_state(*page, "border").at("visible") == true; }));
    ASSERT_TRUE(window_event("main", "restore").has_value());
    EXPECT_TRUE(eventually([&] { return window_state(*page, "border").at("visible") == false; }));
}

// Sent for main, the same two events would show the border and, with the recorder idle, end the
// program. Sent for the border they must do neither.
TEST_F(MainWindowEventsTest, OtherWindowsEventsChangeNothing) {
    start(WithRecorder::yes);
    open_border();
    ASSERT_TRUE(window_event("border", "minimize").has_value());
    ASSERT_TRUE(window_event("border", "close_requested").has_value());
    const auto main = window_state(*page, "main");
    EXPECT_EQ(main.at("minimized"), false);
    EXPECT_EQ(main.at("visible"), true);
    EXPECT_TRUE(page->invoke("headless|windows").has_value()) << "the program still runs";
}

TEST_F(MainWindowEventsTest, StopShortcutHandsTheDecisionToTheRecorder) {
    start(WithRecorder::yes);
    // The phase says recording but no step exists, which leads the stop to the reset with a
    // message.
    set_phase(session::RecorderPhase::recording);
    ASSERT_TRUE(page->listen("app:error"));
    // A release does nothing; a press stops the capture, which without steps is reset with a message.
    ASSERT_TRUE(page->invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}, {"state", "released"}}).has_value());
    // Silence can only be shown by waiting, so this takes the full 200 ms when the release is
    // ignored as it should be.
    EXPECT_FALSE(page->next_event("app:error", std::chrono::milliseconds(200)).has_value());
    // Without a state the invocation counts as a press.
    ASSERT_TRUE(page->invoke("headless|shortcut", {{"shortcut", "ctrl+shift+4"}}).has_value());
    const auto error = page->next_event("app:error");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->at("payload"), "Nothing was captured — no steps recorded.");
    EXPECT_EQ(shell->app().state<session::Recorder>().snapshot().phase, session::RecorderPhase::idle);
}

}  // namespace
}  // namespace quorvane::lib
