// Steps the tests of the whole Windows program share: the stored session in the Credential
// Manager, the quorvane:// scheme registered for the user as the installer registers it, and the
// browser sign-in whose link comes back through that scheme.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_service_client.h"
#include "opened_urls.h"
#include "program_test.h"

namespace quorvane::test {

// The program's stored session (its secret), none when there is none; and away with it.
[[nodiscard]] std::optional<std::string> stored_session();
void forget_stored_session();

// While it lives, the user's quorvane:// links start the stand-ins' program, as the installed
// program's do.
class UrlSchemeForTest {
  public:
    UrlSchemeForTest();
    ~UrlSchemeForTest();
    UrlSchemeForTest(const UrlSchemeForTest&) = delete;
    UrlSchemeForTest& operator=(const UrlSchemeForTest&) = delete;
    // The command line the system runs for `link`: the registered command with the link for "%1".
    [[nodiscard]] std::wstring command_for(const std::string& link) const;
};

// While it lives, UI Automation (CUIAutomation's class id, which Wine 8 does not register) is the
// stand-in server of stand-ins/, answering from `tree` (stand_ins/automation_tree.h), which it
// writes into the runs' folder. What was registered before comes back when it goes.
class AutomationStandIn {
  public:
    AutomationStandIn(const std::filesystem::path& folder, const support::json::Value& tree);
    ~AutomationStandIn();
    AutomationStandIn(const AutomationStandIn&) = delete;
    AutomationStandIn& operator=(const AutomationStandIn&) = delete;

  private:
    std::optional<std::wstring> replaced_server_;
};

// Signs the running program in: the page's begin_browser_sign_in, the sign-in page the system was
// asked to open, the browser's part, and the link delivered as a second start, which hands it over
// and ends; then "app:signed-in" reaches the page.
[[nodiscard]] ::testing::AssertionResult sign_in(ProgramTest& test, ProgramRun& run, StandInPage& page,
                                                 const OpenedUrls& opened, const UrlSchemeForTest& scheme);

}  // namespace quorvane::test
