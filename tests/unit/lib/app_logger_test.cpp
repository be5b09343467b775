/*
 * Checks how a log line is laid out and which messages get as far as the logger. The first test
 * formats records directly with a fixed elapsed time. The others build a Facade of their own, hand
 * it a logger and look at what passes its level filter, so an installation in one test has no
 * effect on the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/app_logger.h"

namespace quorvane::lib {
namespace {

using support::log::Level;

TEST(AppLogger, LineLayout) {
    const support::log::Record record{Level::info, "quorvane_desktop_lib::overlay", "countdown: window built in 12ms"};
    EXPECT_EQ(format_log_line(std::chrono::milliseconds(0), record),
              "[       0ms] [INFO ] quorvane_desktop_lib::overlay: countdown: window built in 12ms");
    // The time is right-aligned in eight places and the level name padded to five. Nine digits do
    // not fit, so they widen the line instead of being cut.
    EXPECT_EQ(
        format_log_line(std::chrono::milliseconds(123456789), {Level::debug, "quorvane_desktop_lib::session", "x"}),
        "[123456789ms] [DEBUG] quorvane_desktop_lib::session: x");
}

TEST(AppLogger, DebugReachesItTraceDoesNotAndNothingBeforeInstallation) {
    // Shared with the callback, because the logger is moved into the facade while the test still
    // has to read the lines.
    auto lines = std::make_shared<std::vector<std::string>>();
    support::log::Facade facade;
    // No logger is set yet, so this message is lost rather than kept for later: the count below
    // stays at one.
    facade.log(Level::error, "t", "before installation");

    ASSERT_TRUE(
        facade.set_logger(std::make_unique<AppLogger>([lines](std::string_view line) { lines->emplace_back(line); })));
    facade.set_max_level(support::log::LevelFilter::debug);
    facade.log(Level::debug, "quorvane_desktop_lib::api", "upload of step {} failed", 3);
    facade.log(Level::trace, "quorvane_desktop_lib::api", "never");

    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->front(), "[       0ms] [DEBUG] quorvane_desktop_lib::api: upload of step 3 failed");
}

TEST(AppLogger, InstallationPassesDebugAndDropsTrace) {
    support::log::Facade facade;
    install_app_logger(facade);
    EXPECT_EQ(facade.max_level(), support::log::LevelFilter::debug);
    EXPECT_TRUE(facade.enabled(Level::debug, "quorvane_desktop_lib::api"));
    EXPECT_FALSE(facade.enabled(Level::trace, "quorvane_desktop_lib::api"));

    // A second installation changes nothing, the level included.
    facade.set_max_level(support::log::LevelFilter::warn);
    // The level was moved to warn first because a repeated installation that set debug again would
    // otherwise go unnoticed.
    install_app_logger(facade);
    EXPECT_EQ(facade.max_level(), support::log::LevelFilter::warn);
}

TEST(AppLogger, SecondInstallationChangesNothing) {
    support::log::Facade facade;
    ASSERT_TRUE(facade.set_logger(std::make_unique<AppLogger>()));
    EXPECT_FALSE(facade.set_logger(std::make_unique<AppLogger>()));
}

}  // namespace
}  // namespace quorvane::lib
