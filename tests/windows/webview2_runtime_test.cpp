// A start without the WebView2 Runtime (as under Wine, which has none): why it cannot be used is
// the program's to tell (tests/windows/program_win32_test.cpp shows the user's box).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/webview2/webview2_runtime.h"

namespace quorvane::shell::webview2 {
namespace {

TEST(WebView2Runtime, AMissingRuntimeIsAnUnavailableErrorThatNamesTheCall) {
    auto version = installed_webview2_version();
    if (version) GTEST_SKIP() << "a WebView2 Runtime is installed here: " << *version;
    EXPECT_EQ(version.error().kind, ErrorKind::unavailable);
    EXPECT_THAT(version.error().message, ::testing::HasSubstr("GetAvailableCoreWebView2BrowserVersionString"));
}

}  // namespace
}  // namespace quorvane::shell::webview2
