// Signing in to the Windows program as a user does, against the local service: the page asks for
// the browser sign-in, the system is asked to open the sign-in page (recorded: no browser runs),
// the test plays the browser, and the quorvane:// link comes back as Windows delivers it, as a
// second start of the command registered for the scheme. The session lands in the Credential
// Manager and is still there after a restart.
#include <windows.h>

#include <wincred.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/wait.h"
#include "local_service_client.h"
#include "opened_urls.h"
#include "program_flows.h"
#include "program_test.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using AppSignIn = ProgramTest;

TEST_F(AppSignIn, TheBrowsersLinkSignsInThroughASecondStartAndTheSessionOutlivesARestart) {
    const auto service = local_service();
    ASSERT_TRUE(service) << service.error();
    forget_stored_session();
    OpenedUrls opened(folder() / "opened.txt");
    const UrlSchemeForTest scheme;

    ProgramRun& first = start({}, service->environment);
    auto page = first.page("main");
    ASSERT_TRUE(page) << page.error();
    const auto signed_out = page->invoke("home_context");
    ASSERT_TRUE(signed_out) << first.logs();
    EXPECT_TRUE(signed_out->at("account").is_null()) << signed_out->dump();

    ASSERT_TRUE(sign_in(*this, first, *page, opened, scheme));
    EXPECT_THAT(opened.urls().front(), StartsWith(service->environment.at("QUORVANE_WEB_BASE") + "/app/desktop-auth"));
    const auto signed_in = page->invoke("home_context");
    ASSERT_TRUE(signed_in) << first.logs();
    EXPECT_EQ(signed_in->at("account").at("email"), "ada@example.test") << signed_in->dump();

    // The stored session: a generic credential of the user, its secret the session's JSON.
    const auto stored = stored_session();
    ASSERT_TRUE(stored) << "no session in the Credential Manager";
    EXPECT_THAT(*stored, HasSubstr("ada@example.test"));
    EXPECT_TRUE(Json::parse(*stored, nullptr, false).is_object()) << *stored;

    ::PostMessageW(window_of(web_view(*page, "main")), WM_CLOSE, 0, 0);
    ASSERT_EQ(first.wait(20s), 0u) << first.logs();

    // A new start reads the stored session: still signed in, no browser this time.
    ProgramRun& again = start({}, service->environment);
    auto later = again.page("main");
    ASSERT_TRUE(later) << later.error();
    const auto restored = later->invoke("home_context");
    ASSERT_TRUE(restored) << again.logs();
    EXPECT_EQ(restored->at("account").at("email"), "ada@example.test") << restored->dump();
    EXPECT_EQ(opened.urls().size(), 1u);
    ::PostMessageW(window_of(web_view(*later, "main")), WM_CLOSE, 0, 0);
    EXPECT_EQ(again.wait(20s), 0u) << again.logs();
}

}  // namespace
}  // namespace quorvane::test
