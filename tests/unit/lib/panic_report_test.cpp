#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/panic_report.h"

namespace quorvane::lib {
namespace {

using ::testing::HasSubstr;

TEST(PanicReport, MessageWithTextPutsItOnTheNextLine) {
    const auto location = std::source_location::current();
    const support::PanicInfo info{std::string_view("index 7 out of range"), location};
    EXPECT_EQ(panic_message(info), fmt::format("panicked at {}:{}:{}:\nindex 7 out of range", location.file_name(),
                                               location.line(), location.column()));
}

TEST(PanicReport, MessageWithoutTextShowsTheLocationOnly) {
    const auto location = std::source_location::current();
    const support::PanicInfo info{std::nullopt, location};
    EXPECT_EQ(panic_message(info),
              fmt::format("panicked at {}:{}:{}", location.file_name(), location.line(), location.column()));
}

TEST(PanicReport, ReportIsHeadLineBacktraceAndLineEnd) {
    const support::PanicInfo info{std::string_view("boom"), std::source_location::current()};
    const std::string report = format_panic_report("capture-worker", info, "   0: frame");
    EXPECT_TRUE(report.starts_with("PANIC on thread capture-worker: panicked at ")) << report;
    EXPECT_TRUE(report.ends_with(":\nboom\n   0: frame\n")) << report;
}

TEST(PanicReport, TestThreadIsUnnamed) {
    // The test runner's threads are neither named by the program nor marked as main.
    EXPECT_EQ(panicking_thread_name(), "?");
}

}  // namespace
}  // namespace quorvane::lib
