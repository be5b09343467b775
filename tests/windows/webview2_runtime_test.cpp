// A start without the WebView2 Runtime (as under Wine, which has none): the user is told so
// and the program ends with its error code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/webview2/webview2_runtime.h"

namespace quorvane::shell::webview2 {
namespace {

using ::testing::HasSubstr;

TEST(WebView2Runtime, MissingRuntimeIsReportedInAMessageAndAnErrorExitCode) {
    auto version = installed_webview2_version();
    if (version) GTEST_SKIP() << "a WebView2 Runtime is installed here: " << *version;
    EXPECT_EQ(version.error().kind, ErrorKind::unavailable);
    EXPECT_THAT(version.error().message, HasSubstr("GetAvailableCoreWebView2BrowserVersionString"));

    std::vector<std::pair<std::string, std::string>> shown;
    const int code = report_missing_runtime(
        version.error().message,
        [&](const std::string& title, const std::string& text) { shown.emplace_back(title, text); });
    EXPECT_EQ(code, missing_runtime_exit_code);
    EXPECT_NE(code, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Quorvane cannot start");
    EXPECT_THAT(shown[0].second, HasSubstr("Microsoft Edge WebView2 Runtime, which is not installed"));
    EXPECT_THAT(shown[0].second, HasSubstr(version.error().message));
}

}  // namespace
}  // namespace quorvane::shell::webview2
