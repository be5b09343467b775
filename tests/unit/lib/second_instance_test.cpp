/*
 * Plays a second start of the program against a running headless shell and checks whether the main
 * window comes to the front. The fixture opens the main page, hide_main puts the windows in the
 * state they have during a capture, and handle_second_instance then gets the second start's
 * arguments. With a link among them the windows must stay as they are; otherwise main is restored
 * and focused and the border hidden.
 */
#include <gtest/gtest.h>

#include "kit/headless_app.h"
#include "lib/second_instance.h"

namespace quorvane::lib {
namespace {

using test::eventually;
using test::window_state;

shell::WindowSettings border_settings() {
    return shell::WindowSettings{.label = "border", .url = {shell::WindowUrl::Kind::app, "index.html#/border"}};
}

class SecondStartFixture : public ::testing::Test {
  protected:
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
        // This shell has no window event handler, so minimizing main does not bring up the border;
        // that is why the border was shown by hand.
        ASSERT_TRUE(page->invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}).has_value());
        // Confirmed before the test goes on, since "still minimized" and "brought forward" mean
        // nothing unless main really was minimized.
        ASSERT_EQ(window_state(*page, "main").at("minimized"), true);
    }

    // All three must hold: a window that is restored but unfocused may still lie behind others.
    bool main_in_front() {
        const auto main = window_state(*page, "main");
        return main.at("visible") == true && main.at("minimized") == false && main.at("focused") == true;
    }

    test::HeadlessApp shell;
    std::optional<test::PageClient> page;
};

// The arguments start with the program's path when there are any. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct SecondStartCase {
    const char* name;
    std::vector<std::string> args;
    bool brings_main_forward;
    friend void PrintTo(const SecondStartCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture derives from plain Test, so the parameter has to come in through WithParamInterface.
class SecondStartTest : public SecondStartFixture, public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStartTest, BringsMainForwardUnlessALinkCameAlong) {
    hide_main(true);
    handle_second_instance(shell.app(), GetParam().args, "/somewhere");
    if (GetParam().brings_main_forward) {
        // The windows are changed by work posted to the main thread, so the result is awaited. The
        // border is read once main is in front.
        EXPECT_TRUE(eventually([&] { return main_in_front(); }));
        EXPECT_EQ(window_state(*page, "border").at("visible"), false);
    } else {
        // Whatever the call posted to the main thread has been carried out: nothing moved.
        shell.settle();
        EXPECT_EQ(window_state(*page, "main").at("minimized"), true);
        EXPECT_EQ(window_state(*page, "border").at("visible"), true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondStartTest,
    ::testing::Values(SecondStartCase{"Empty", {}, true}, SecondStartCase{"ProgramOnly", {"/opt/q/quorvane"}, true},
                      SecondStartCase{"Link", {"/opt/q/quorvane", "quorvane://auth?state=x"}, false},
                      SecondStartCase{"LinkAndMore", {"/opt/q/quorvane", "quorvane://record", "--x"}, false},
                      SecondStartCase{"CapitalScheme", {"/opt/q/quorvane", "QUORVANE://auth?state=x"}, true},
                      SecondStartCase{"ShortPrefix", {"/opt/q/quorvane", "quorvane:/"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::lib
