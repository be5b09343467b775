/*
 * Runs the real set-up inside a headless application and checks what it leaves behind and what it
 * lets go. The first test reads the version and identity slots once the application is ready. The
 * second watches the Recorder and the deep-link service through weak pointers and expects both to
 * be gone after the application has been stopped and destroyed.
 */
#include "lib/setup_app_state.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "config/app_context.h"
#include "config/app_identity.h"
#include "deeplink/link_handler.h"
#include "kit/headless_app.h"
#include "os/facilities.h"
#include "os/sim/sim_credential_store.h"
#include "session/recorder.h"
#include "shell/services/deep_link.h"
#include "support/process_slots.h"
#include "support/text.h"

namespace quorvane::lib {
namespace {

TEST(SetUp, FillsTheVersionAndIdentitySlots) {
    auto facilities = std::make_shared<os::Facilities>();
    // Set-up gets a simulated credential store, so the test does not touch the user's own.
    facilities->credential_store = std::make_shared<os::sim::SimCredentialStore>();
    test::HeadlessApp app([&](shell::Builder& builder) {
        builder.deep_link().setup(
            [facilities](const shell::AppHandle& handle) { setup_app_state(handle, facilities); });
    });
    // The slots are filled during set-up, so they may be read only after the application reports
    // ready.
    ASSERT_TRUE(app.wait_until_ready());
    // Checked with ASSERT because the pointer is dereferenced below.
    ASSERT_NE(config::app_identity(), nullptr);

    // The package version in its dotted form (3.0.4), as the uploads send it.
    ASSERT_NE(api::app_version(), nullptr);
    EXPECT_EQ(*api::app_version(), config::app_version);

    const config::AppIdentity& identity = *config::app_identity();
    EXPECT_EQ(identity.product_name, config::product_name);
    EXPECT_EQ(identity.identifier, "com.quorvane.desktop");
    // On Linux /proc/self/exe is a link to the running binary. The identity holds that path in
    // lower case, so /tmp/Build/Tests would be stored as /tmp/build/tests.
    EXPECT_EQ(identity.executable_path,
              support::text::to_lower(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(app.stop(), 0);
}

// The application keeps what set-up made (the Recorder, the deep-link listener) and none of it
// keeps the application: once the application has ended, all of it is gone.
TEST(SetUp, TheApplicationsEndReleasesWhatSetUpMade) {
    auto facilities = std::make_shared<os::Facilities>();
    facilities->credential_store = std::make_shared<os::sim::SimCredentialStore>();
    // Held by pointer so the test can destroy the application before it ends and still look at
    // what remains.
    auto app = std::make_unique<test::HeadlessApp>([&](shell::Builder& builder) {
        builder.deep_link().setup(
            [facilities](const shell::AppHandle& handle) { setup_app_state(handle, facilities); });
    });
    ASSERT_TRUE(app->wait_until_ready());
    // Weak pointers watch without keeping alive; a shared_ptr held here would itself prevent the
    // release being tested.
    const std::weak_ptr<session::Recorder> recorder = app->app().try_state<session::Recorder>();
    const std::weak_ptr<shell::DeepLink> deep_link = app->app().try_state<shell::DeepLink>();
    // Without these two checks a state that was never made would pass for one that was released.
    ASSERT_FALSE(recorder.expired());
    ASSERT_FALSE(deep_link.expired());
    // The listener reaches the application while it exists.
    deeplink::clear_armed_record();
    // The armed record was cleared just before, so finding one now proves that the listener ran.
    // It is read without waiting, which needs emit to have called the listener by the time it
    // returns.
    ASSERT_TRUE(app->app().emit("deep-link://new-url", support::json::Value::array({"quorvane://record"})));
    EXPECT_TRUE(deeplink::armed_record());
    support::reset_process_slots_for_tests();

    EXPECT_EQ(app->stop(), 0);
    app.reset();
    // Polled, because the last references may be dropped a little after the application object is
    // gone.
    EXPECT_TRUE(test::eventually([&] { return recorder.expired() && deep_link.expired(); }));
}

}  // namespace
}  // namespace quorvane::lib
