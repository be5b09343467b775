/*
 * Checks the text written for a panic: the message with its location, the report built around it
 * and the thread name it carries. The formatting tests fill a PanicInfo by hand, so nothing
 * panics, and the last test asks for the name from inside running threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lib/panic_report.h"
#include "support/threads.h"

namespace quorvane::lib {
namespace {

using ::testing::HasSubstr;

TEST(PanicReport, MessageWithTextPutsItOnTheNextLine) {
    // Taken once and used for both the input and the expected text, so the test holds wherever its
    // lines move.
    const auto location = std::source_location::current();
    const support::PanicInfo info{std::string_view("index 7 out of range"), location};
    EXPECT_EQ(panic_message(info), fmt::format("panicked at {}:{}:{}:\nindex 7 out of range", location.file_name(),
                                               location.line(), location.column()));
}

TEST(PanicReport, MessageWithoutTextShowsTheLocationOnly) {
    const auto location = std::source_location::current();
    // Without text the colon after the column goes too, as well as the line break: the result ends
    // in "12:5" and not in "12:5:".
    const support::PanicInfo info{std::nullopt, location};
    EXPECT_EQ(panic_message(info),
              fmt::format("panicked at {}:{}:{}", location.file_name(), location.line(), location.column()));
}

TEST(PanicReport, ReportIsHeadLineBacktraceAndLineEnd) {
    const support::PanicInfo info{std::string_view("boom"), std::source_location::current()};
    const std::string report = format_panic_report("capture-worker", info, "   0: frame");
    // The start and the end are compared apart because the location between them depends on the
    // source file's path and line.
    EXPECT_TRUE(report.starts_with("PANIC on thread capture-worker: panicked at ")) << report;
    EXPECT_TRUE(report.ends_with(":\nboom\n   0: frame\n")) << report;
}

TEST(PanicReport, ThreadNameIsItsOwnElseAQuestionMark) {
    // Threads of their own, so that no other test's marking of the main thread can matter.
    std::string unnamed;
    // A plain std::thread is given no name. join() comes before the read, so the thread's write to
    // the string is complete.
    std::thread([&] { unnamed = panicking_thread_name(); }).join();
    EXPECT_EQ(unnamed, "?");

    std::string named;
    auto handle = support::threads::spawn({.name = "upload-worker"}, [&] { named = panicking_thread_name(); });
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    ASSERT_TRUE(handle->join().has_value());
    EXPECT_EQ(named, "upload-worker");
}

}  // namespace
}  // namespace quorvane::lib
