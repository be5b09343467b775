// The real headless program updating itself: the calls the page's update banner and the settings
// view's manual check make, against a local release server with packages signed by minisign.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/build_paths.h"
#include "kit/headless_app.h"
#include "kit/minisign_keys.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/release_server.h"
#include "kit/temp_dir.h"
#include "local_service.h"

namespace quorvane::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program runs from a copy that the update may replace.
        std::filesystem::create_directories(installed_.parent_path());
        std::filesystem::copy_file(headless_binary(), installed_);
        marker_ = dir_.path() / "relaunched";
        // The "new version": shows that the restart started the installed file.
        new_version_ = "#!/bin/sh\necho \"relaunched with $# arguments\" > '" + marker_.string() + "'\n";
    }

    Program start() {
        return Program::start(installed_, user_, {},
                              {{"QUORVANE_UPDATER_ENDPOINT", server_.url("/latest.json")},
                               {"QUORVANE_UPDATER_PUBKEY", keys_.public_key_base64()}});
    }

    TempDir dir_;
    UserEnvironment user_{dir_.path()};
    std::filesystem::path installed_ = dir_.path() / "opt" / "quorvane-desktop-headless";
    std::filesystem::path marker_;
    std::string new_version_;
    MinisignKeys keys_;
    ReleaseServer server_;
};

TEST_F(ProgramUpdate, TheBannersRestartInstallsTheNewVersionAndRelaunchesIt) {
    server_.set_package(new_version_);
    server_.set_manifest(release_manifest("3.1.0", server_.url("/package"), keys_.sign(new_version_)));
    auto program = start();
    auto page = PageClient::open(user_.socket, "main");
    ASSERT_TRUE(page) << page.error() << program.standard_error();

    // The background check: not translocated, then the update whose version the banner shows.
    EXPECT_EQ(page->invoke("is_translocated"), Reply(false));
    auto update = page->invoke("updater|check");
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->at("version"), "3.1.0");

    // "Restart to update".
    auto installed = page->invoke("updater|download_and_install", {{"rid", update->at("rid")}});
    ASSERT_TRUE(installed) << installed.error() << program.standard_error();
    EXPECT_EQ(read_file(installed_), new_version_);
    EXPECT_EQ(page->invoke("process|restart"), Reply(nullptr));
    EXPECT_EQ(program.wait(), 0) << program.standard_error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker_); })) << "the new version did not start";
    EXPECT_TRUE(eventually([&] { return read_file(marker_) == "relaunched with 0 arguments\n"; }))
        << read_file(marker_);
}

TEST_F(ProgramUpdate, TheManualCheckFindsNothingNewerAndABadPackageChangesNothing) {
    server_.set_package(new_version_);
    server_.set_manifest(release_manifest("3.0.4", server_.url("/package"), keys_.sign(new_version_)));
    auto program = start();
    auto page = PageClient::open(user_.socket, "main");
    ASSERT_TRUE(page) << page.error() << program.standard_error();

    // "You're on the latest version."
    EXPECT_EQ(page->invoke("is_translocated"), Reply(false));
    EXPECT_EQ(page->invoke("updater|check"), Reply(nullptr));

    // A newer release whose package another key signed: "Couldn't install that update."
    MinisignKeys stranger;
    server_.set_manifest(release_manifest("3.1.0", server_.url("/package"), stranger.sign(new_version_)));
    auto update = page->invoke("updater|check");
    ASSERT_TRUE(update) << update.error();
    auto installed = page->invoke("updater|download_and_install", {{"rid", update->at("rid")}});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().get<std::string>().find("not with the trusted key"), std::string::npos)
        << installed.error();
    EXPECT_EQ(read_file(installed_), read_file(headless_binary()));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(page->invoke("is_translocated"), Reply(false));
}

// The local stand-in service's manifest, which scripts/run points the program at: read, and no
// update offered (the program's own version).
TEST(LocalServiceRelease, OffersNoUpdate) {
    auto service = local_service::LocalService::start();
    ASSERT_TRUE(service.has_value()) << service.error();
    TempDir dir;
    UserEnvironment user{dir.path()};
    auto program =
        Program::start(headless_binary(), user, {}, {{"QUORVANE_UPDATER_ENDPOINT", (*service)->updater_endpoint()}});
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page) << page.error() << program.standard_error();
    EXPECT_EQ(page->invoke("updater|check"), Reply(nullptr)) << program.standard_error();
    EXPECT_EQ((*service)->request_count(local_service::Endpoint::release_manifest), 1u);
}

}  // namespace
}  // namespace quorvane::test
