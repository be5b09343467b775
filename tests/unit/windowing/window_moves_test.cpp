/*
 * Checks the window moves against a headless app, reading each window's state through a page
 * opened on main. A test first puts the windows in their starting state with `hide_main`, then
 * makes the call on `shell.app()`, then polls `main_in_front` until main has come forward. The
 * last test uses the same fixture for an error event, which the page must listen for before it is
 * emitted.
 */
#include <gtest/gtest.h>

#include "kit/headless_app.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::windowing {
namespace {

using test::eventually;
using test::window_state;

shell::WindowSettings border_settings() {
    return shell::WindowSettings{.label = "border", .url = {shell::WindowUrl::Kind::app, "index.html#/border"}};
}

class WindowMovesTest : public ::testing::Test {
  protected:
    // The client can only be made once the app runs, and opening it can fail; a fatal failure here
    // keeps the test body from running.
    void SetUp() override {
        auto page = shell.open_page("main");
        ASSERT_TRUE(page.has_value()) << page.error();
        this->page.emplace(std::move(*page));
    }

    // main minimized and unfocused, border (when wanted) visible.
    void hide_main(bool with_border) {
        if (with_border) {
            auto border = shell.app().create_window(border_settings());
            ASSERT_TRUE(border.has_value()) << border.error().message;
            ASSERT_TRUE(border->show().has_value());
        }
        ASSERT_TRUE(page->invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}).has_value());
        // Confirms the starting state, so that a later pass cannot come from a main window that
        // was never minimized.
        ASSERT_EQ(window_state(*page, "main").at("minimized"), true);
    }

    // All three are needed: a minimized window may still count as visible, and a restored one may
    // lack the focus.
    bool main_in_front() {
        const auto main = window_state(*page, "main");
        return main.at("visible") == true && main.at("minimized") == false && main.at("focused") == true;
    }

    // Declared before `page`, so the app outlives the client that talks to it.
    test::HeadlessApp shell;
    std::optional<test::PageClient> page;
};

TEST_F(WindowMovesTest, BringsMainForwardAndHidesTheBorder) {
    hide_main(true);
    hide_border_focus_main(shell.app());  // from another thread than the main thread
    // Polled because the call comes from another thread, and the windows may change after it
    // returns.
    EXPECT_TRUE(eventually([&] { return main_in_front(); }));
    // Read once, without polling: the border is expected to be hidden by the time main is in
    // front.
    const auto border = window_state(*page, "border");
    ASSERT_TRUE(border.is_object()) << "the border is hidden, not closed";
    EXPECT_EQ(border.at("visible"), false);
}

TEST_F(WindowMovesTest, WithoutABorderMainIsStillBroughtForward) {
    hide_main(false);
    hide_border_focus_main(shell.app());
    EXPECT_TRUE(eventually([&] { return main_in_front(); }));
}

TEST_F(WindowMovesTest, AppErrorReachesListeningPages) {
    // Listening comes first, so the event cannot be emitted before the page is ready for it.
    ASSERT_TRUE(page->listen("app:error"));
    ASSERT_TRUE(emit_app_error(shell.app(), "Nothing was captured — no steps recorded.").has_value());
    const auto event = page->next_event("app:error");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->at("payload"), "Nothing was captured — no steps recorded.");
}

}  // namespace
}  // namespace quorvane::windowing
