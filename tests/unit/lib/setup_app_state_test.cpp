#include "lib/setup_app_state.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "config/app_context.h"
#include "config/app_identity.h"
#include "os/facilities.h"
#include "os/sim/sim_credential_store.h"
#include "support/headless_app.h"
#include "support/text.h"

namespace quorvane::lib {
namespace {

TEST(SetUp, FillsTheVersionAndIdentitySlots) {
    auto facilities = std::make_shared<os::Facilities>();
    facilities->credential_store = std::make_shared<os::sim::SimCredentialStore>();
    test::HeadlessApp app([&](shell::Builder& builder) {
        builder.deep_link().setup([facilities](const shell::AppHandle& handle) { setup_app_state(handle, facilities); });
    });
    ASSERT_TRUE(app.wait_until_ready());
    ASSERT_NE(config::app_identity(), nullptr);

    // The package version in its dotted form (3.0.4), as the uploads send it.
    ASSERT_NE(api::app_version(), nullptr);
    EXPECT_EQ(*api::app_version(), config::app_version);

    const config::AppIdentity& identity = *config::app_identity();
    EXPECT_EQ(identity.product_name, config::product_name);
    EXPECT_EQ(identity.identifier, "com.quorvane.desktop");
    EXPECT_EQ(identity.executable_path,
              support::text::to_lower(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace quorvane::lib
