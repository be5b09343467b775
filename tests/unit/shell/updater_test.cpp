// The updater service through the page protocol, against a local release server, with packages
// signed by the real minisign tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "kit/minisign_keys.h"
#include "kit/page_client.h"
#include "kit/release_server.h"
#include "kit/temp_dir.h"
#include "shell/builder.h"
#include "shell/headless/headless_background_app.h"
#include "shell/headless/headless_shell.h"
#include "shell/services/builtin.h"
#include "shell/update_install.h"
#include "shell/update_manifest.h"

namespace quorvane::shell {
namespace {

using Json = support::json::Value;
using test::MinisignKeys;
using test::PageClient;
using test::ReleaseServer;
using test::TempDir;

// The key pair whose public half start() configures by default, so a package signed with it
// passes.
const MinisignKeys& keys() { return test::trusted_keys(); }
// A second, valid key pair that the configured public key does not match.
const MinisignKeys& other_keys() { return test::stranger_keys(); }

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string installed_program = "#!/bin/sh\necho installed 3.0.4\n";
// The 65536 filler bytes make this far longer than the installed program. Its first half, which
// the truncated case sends, still begins like the whole.
const std::string new_program = "#!/bin/sh\necho new 3.1.0\n" + std::string(64 * 1024, '#') + "\n";

// One temporary directory, one release server and, after start(), one running app with a page
// connected to it. Members are destroyed in reverse order: the page goes before its app, the app
// before the server, and the directory last.
class Updater : public ::testing::Test {
  protected:
    void SetUp() override { put_installed_program(); }

    // Also called in the middle of a test to undo an earlier install: the contents are replaced
    // and the mode is set again.
    void put_installed_program() {
        program_ = dir_.path() / "bin" / "quorvane-desktop";
        std::filesystem::create_directories(program_.parent_path());
        // The stream is a temporary, so the file is written and closed before its permissions are
        // set on the next line.
        std::ofstream(program_, std::ios::binary | std::ios::trunc) << installed_program;
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
    }

    // Starts the app with these updater settings and connects a page to it as "main". A refused
    // start comes back as the app's own error, so a test can look at its message. Each start uses
    // the same socket path, so a test that starts twice resets page_ and app_ in between.
    Result<void> start(Json endpoints, std::string pubkey = keys().public_key_base64()) {
        headless::Options options;
        options.socket_path = dir_.path() / "page.sock";
        options.announce_socket = false;
        options.restart = headless::RestartMode::exit_only;
        Builder builder = headless::builder(options);
        // The updater is given the script in the temporary directory as its program, so that is
        // the file an install has to replace.
        builder.service(services::make_updater({.program = program_}));
        Context context = config::app_context({});
        // This replaces the whole updater entry of the context's settings, so neither the
        // addresses nor the key that were there take part.
        context.config.plugins["updater"] = {{"endpoints", std::move(endpoints)}, {"pubkey", std::move(pubkey)}};
        auto app = headless::HeadlessBackgroundApp::start(std::move(builder), std::move(context));
        if (!app) return std::unexpected(app.error());
        app_.emplace(std::move(*app));
        auto page = PageClient::open(app_->socket_path(), "main");
        if (!page) return fail(ErrorKind::os, page.error());
        page_.emplace(std::move(*page));
        return {};
    }

    // The server's address goes into the settings before anything is published; a test sets the
    // manifest afterwards and the next check fetches it.
    void start_with_server() { ASSERT_TRUE(start(Json::array({server_.url("/latest.json")}))); }

    // Serves `version` signed by `signature` (default: a good signature of the package).
    void publish(std::string_view version, const std::string& package, std::optional<std::string> signature = {}) {
        server_.set_package(package);
        // The signature travels in the manifest and not with the package, so a test can spoil
        // either one alone.
        server_.set_manifest(
            test::release_manifest(version, server_.url("/package"), signature ? *signature : keys().sign(package)));
    }

    // A check ends in one of three ways: an object describing the release with its rid, JSON null
    // when nothing newer is offered, or an error.
    test::Reply check() { return page_->invoke("updater|check"); }
    // The rid is the one a check answered with. It is taken as any JSON value so that tests can
    // send wrong types too.
    test::Reply install(const Json& rid) { return page_->invoke("updater|download_and_install", {{"rid", rid}}); }

    // The installed program is as it was, and no partial file lies beside it.
    void expect_untouched() {
        EXPECT_EQ(read_file(program_), installed_program);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(program_.parent_path())) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(files, std::vector<std::string>{"quorvane-desktop"});
    }

    TempDir dir_;
    std::filesystem::path program_;
    ReleaseServer server_;
    std::optional<headless::HeadlessBackgroundApp> app_;
    std::optional<PageClient> page_;
};

// Goes the whole way once for each form of signature, legacy and not: check, install, then a
// second install with the same rid. Each round puts the old program back and starts a new app.
TEST_F(Updater, ANewerReleaseIsOfferedVerifiedAndInstalledInPlace) {
    for (const bool legacy : {false, true}) {
        put_installed_program();
        start_with_server();
        publish("3.1.0", new_program, keys().sign(new_program, legacy));
        // The server stays up across both rounds, so the count after the check is compared with
        // this value and not with zero.
        const int downloads = server_.package_downloads();

        auto update = check();
        ASSERT_TRUE(update) << update.error();
        EXPECT_EQ(update->at("version"), "3.1.0");
        EXPECT_EQ(update->at("currentVersion"), "3.0.4");
        EXPECT_EQ(update->at("date"), "2026-12-01T09:30:00Z");
        EXPECT_EQ(update->at("body"), "Faster uploads.");
        ASSERT_TRUE(update->at("rid").is_number_unsigned());
        EXPECT_EQ(server_.package_downloads(), downloads) << "checking downloads nothing";

        auto installed = install(update->at("rid"));
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, nullptr);
        EXPECT_EQ(read_file(program_), new_program);
        struct stat status {};
        ASSERT_EQ(::stat(program_.c_str(), &status), 0);
        // The mask keeps the permission bits along with setuid, setgid and sticky, and drops the
        // file type, so the mode must be exactly 0755.
        EXPECT_EQ(status.st_mode & 07777, 0755u) << "the new program stays executable";
        // A single entry in the directory means the package took the program's own name and left
        // no partial file beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);

        // An update is installed once.
        auto again = install(update->at("rid"));
        ASSERT_FALSE(again);
        EXPECT_NE(again.error().get<std::string>().find("check for updates first"), std::string::npos) << again.error();
        // The page goes before the app it is connected to, and both are gone before the next round
        // uses the socket path again.
        page_.reset();
        app_.reset();
    }
}

TEST_F(Updater, NothingIsOfferedUnlessTheReleaseIsNewer) {
    start_with_server();
    // Build metadata does not count, so 3.0.4+build.9 equals the running 3.0.4, while 3.0.4-rc.1
    // comes before it. A leading v is taken in a manifest, although parse_semver itself refuses
    // it.
    for (const char* version : {"3.0.4", "3.0.4+build.9", "3.0.3", "2.9.9", "3.0.4-rc.1", "v3.0.4", "0.1.0"}) {
        publish(version, new_program);
        auto update = check();
        ASSERT_TRUE(update) << version << ": " << update.error();
        EXPECT_EQ(*update, nullptr) << version;
    }
    // A server that answers "no content" has nothing either.
    server_.set_manifest("", 204);
    auto none = check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, nullptr);
    // A pre-release is offered too when it is newer: 3.0.5-beta.1 comes before 3.0.5 but after
    // 3.0.4.
    for (const char* version : {"3.0.5-beta.1", "v3.0.5", "4.0.0"}) {
        publish(version, new_program);
        auto update = check();
        ASSERT_TRUE(update) << version << ": " << update.error();
        ASSERT_TRUE(update->is_object()) << version;
    }
    // Eleven checks were made and three of them offered an update, yet none fetched the package.
    EXPECT_EQ(server_.package_downloads(), 0);
    expect_untouched();
}

// A check answers without downloading the package, so every release here is offered and only the
// install can refuse it. One app serves all the cases, so a refused install must also leave it
// able to go on.
TEST_F(Updater, BadPackagesAreRefusedAndTheInstalledProgramStaysUntouched) {
    start_with_server();
    const std::string good = keys().sign(new_program);
    struct Case {
        std::string name;
        std::string package;  // what the server sends
        std::string signature;
        bool cut = false;
        int status = 200;
        std::string error;
    };
    // In a minisign file the trusted comment is the third line, index 2 here, and is covered by a
    // signature of its own, so editing it fails although the package still matches. The truncated
    // package is a complete answer with half the bytes, which only the signature reveals; the cut
    // transfer ends before its answer is complete.
    const std::vector<Case> cases = {
        {"signature of other bytes", new_program, keys().sign("something else"), false, 200, "does not match the file"},
        {"signed by another key", new_program, other_keys().sign(new_program), false, 200, "not with the trusted key"},
        {"tampered trusted comment", new_program, test::with_line(good, 2, test::line_of(good, 2) + " version:9.9.9"),
         false, 200, "trusted comment does not match"},
        {"truncated package", new_program.substr(0, new_program.size() / 2), good, false, 200,
         "does not match the file"},
        {"transfer cut short", new_program, good, true, 200, "broke off"},
        {"package missing", "", good, false, 404, "404 Not Found"},
    };
    for (const auto& c : cases) {
        // Manifest, package, status and cut are all set again for each case, so the cut of one
        // does not reach the next.
        server_.set_manifest(test::release_manifest("3.1.0", server_.url("/package"), c.signature));
        server_.set_package(c.package, c.status);
        server_.cut_package_transfer(c.cut);
        auto update = check();
        ASSERT_TRUE(update) << c.name << ": " << update.error();
        ASSERT_TRUE(update->is_object()) << c.name;
        auto installed = install(update->at("rid"));
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << installed.error();
        expect_untouched();
    }
}

// Here the check itself fails: the signature text and the package address are examined before
// anything is offered, so a bad one is reported without a download.
TEST_F(Updater, AManifestThatCannotBeReadFailsTheCheck) {
    start_with_server();
    const std::string signature = keys().sign(new_program);
    struct Case {
        std::string name;
        std::string manifest;
        int status = 200;
        std::string error;
    };
    // The signature that is not base64 is listed under the platform name the installer gives,
    // because the check must find a package for the running system before it looks at that
    // package's signature.
    const std::vector<Case> cases = {
        {"not JSON", "<html>Release notes</html>", 200, "the release manifest is not valid"},
        {"two values", R"({"version": "3.1.0"} {})", 200, "the release manifest is not valid"},
        {"server error", "{}", 500, "the update server answered 500 Internal Server Error"},
        {"no version", R"({"platforms": {}})", 200, "version"},
        {"bad version", test::release_manifest("3.1", server_.url("/package"), signature), 200,
         "invalid version \"3.1\""},
        {"no package for this system",
         R"({"version": "3.1.0", "platforms": {"windows-x86_64": {"url": "https://x.example/a.exe", "signature": ""}}})",
         200, "has no package for linux-"},
        {"signature not base64",
         Json{{"version", "3.1.0"},
              {"platforms",
               {{make_update_installer({})->platform(), {{"url", server_.url("/package")}, {"signature", "%%"}}}}}}
             .dump(),
         200, "not the base64 of a signature file"},
        {"signature malformed", test::release_manifest("3.1.0", server_.url("/package"), "minisign?"), 200,
         "signature is malformed"},
        {"package over plain http elsewhere",
         test::release_manifest("3.1.0", "http://downloads.example/package", signature), 200,
         "is not an https address"},
    };
    for (const auto& c : cases) {
        server_.set_manifest(c.manifest, c.status);
        auto update = check();
        ASSERT_FALSE(update) << c.name << ": " << *update;
        EXPECT_NE(update.error().get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << update.error();
    }
    EXPECT_EQ(server_.package_downloads(), 0);
    expect_untouched();
}

// An address that cannot be reached fails the check only if no later address in the list answers.
TEST_F(Updater, AnUnreachableServerFailsTheCheckAndTheNextAddressIsTried) {
    ASSERT_TRUE(start(Json::array({test::unreachable_url("/latest.json")})));
    auto unreachable = check();
    ASSERT_FALSE(unreachable);
    EXPECT_NE(unreachable.error().get<std::string>().find("cannot reach the update server"), std::string::npos)
        << unreachable.error();
    // Stopped before the second start, which uses the same socket path with a longer list of
    // addresses.
    page_.reset();
    app_.reset();

    // The unreachable address stands first, so an offered update shows that the second one was
    // tried.
    ASSERT_TRUE(start(Json::array({test::unreachable_url("/latest.json"), server_.url("/latest.json")})));
    publish("3.1.0", new_program);
    auto update = check();
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->at("version"), "3.1.0");
    expect_untouched();
}

TEST_F(Updater, UnknownUpdatesAndOtherCommandsAreRefused) {
    start_with_server();
    // No check was made in this test, so no rid has been handed out. 7 has the right form but is
    // unknown; the string, the negative number and null do not even have the form of a rid.
    for (const Json& rid : {Json(7), Json("1"), Json(-1), Json(nullptr)}) {
        auto installed = install(rid);
        ASSERT_FALSE(installed) << rid;
    }
    // The separate download command is refused, and the message names the command that does both
    // steps.
    auto download = page_->invoke("updater|download", {{"rid", 1}});
    ASSERT_FALSE(download);
    EXPECT_NE(download.error().get<std::string>().find("updater|download_and_install"), std::string::npos);
    expect_untouched();
}

// Bad settings stop start() before a page is opened, so no check is involved. Since these starts
// fail, nothing has to be reset before the next one.
TEST_F(Updater, SettingsThatCannotBeTrustedFailTheStart) {
    struct Case {
        Json endpoints;
        std::string pubkey;
        std::string error;
    };
    // The ftp case shows that a loopback address helps only with http. An empty list of addresses
    // is refused as well. Both bad keys are unusable, but only the second has to be reported as
    // not base64.
    const std::vector<Case> cases = {
        {Json::array({"http://downloads.example/latest.json"}), keys().public_key_base64(), "not an https address"},
        {Json::array({"ftp://127.0.0.1/latest.json"}), keys().public_key_base64(), "not an https address"},
        {Json::array(), keys().public_key_base64(), "updater settings must be"},
        {Json::array({"https://downloads.example/latest.json"}), "bm90IGEga2V5", "public key is not usable"},
        {Json::array({"https://downloads.example/latest.json"}), "%%", "public key is not usable: not base64"},
    };
    for (const auto& c : cases) {
        auto started = start(c.endpoints, c.pubkey);
        ASSERT_FALSE(started) << c.error;
        EXPECT_NE(started.error().message.find(c.error), std::string::npos) << started.error().message;
    }
    // The compiled-in settings are usable.
    auto shipped = config::app_context({}).config.plugins["updater"];
    // Only the start is tried with these settings; the test makes no check with them.
    EXPECT_TRUE(start(shipped["endpoints"], shipped["pubkey"].get<std::string>()));
}

// What counts is the host of the parsed address, not how the text begins.
TEST(UpdateUrl, OnlyHttpsOrLoopbackHttpIsFetched) {
    for (const char* url : {"https://downloads.quorvane.com/desktop/latest.json", "HTTPS://x.example/a",
                            "http://127.0.0.1:8080/latest.json", "http://127.1.2.3/p", "http://localhost:9/x",
                            "http://user@127.0.0.1/x"}) {
        EXPECT_TRUE(check_update_url(url)) << url;
    }
    for (const char* url : {"http://downloads.quorvane.com/latest.json", "http://127.0.0.1.example.com/x",
                            "http://0127.0.0.1/x", "http://127.0.0/x", "http://127.0.0.1@evil.example/x",
                            "http://[::1]:9/x", "file:///tmp/latest.json", "ftp://127.0.0.1/x", "latest.json", ""}) {
        EXPECT_FALSE(check_update_url(url)) << url;
    }
}

}  // namespace
}  // namespace quorvane::shell
