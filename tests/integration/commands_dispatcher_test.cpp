// The program's commands as a page calls them, through the headless program's page protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/build_paths.h"
#include "kit/headless_app.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using Json = support::json::Value;

// Drives the headless program through its page protocol and checks what a command sends back: its
// value, its error text, the events that came with it and whether settings.json was written. The
// fixture starts a program for a fresh temporary user and connects to it as the "main" page, so a
// test begins idle and with no stored settings. Tests then call `invoke` with a name and JSON
// arguments; refused calls are also checked for leaving no trace. Members build on one another in
// declaration order, from folder to user to program to page, and are torn down in reverse.
class CommandsDispatcher : public ::testing::Test {
  protected:
    // `program` can be started from `user` here because `user` is declared before it. If the page
    // cannot connect, the throw fails the test and carries the program's own error output.
    CommandsDispatcher() : program(Program::start(headless_binary(), user)) {
        auto opened = PageClient::open(user.socket, "main");
        if (!opened) throw std::runtime_error(opened.error() + program.standard_error());
        page.emplace(std::move(*opened));
    }

    std::filesystem::path settings_file() const { return user.config_home / "com.quorvane.desktop" / "settings.json"; }

    // The "app:state" events that arrived with the last answers; a command's events reach the page
    // before its answer.
    std::vector<std::string> state_phases() {
        // Events with other names are passed over and not returned, and the phases keep the order
        // of arrival.
        std::vector<std::string> phases;
        for (const auto& event : page->take_events()) {
            if (event.at("event") == "app:state") phases.push_back(event.at("payload").at("phase"));
        }
        return phases;
    }

    TempDir dir;
    UserEnvironment user{dir.path()};
    Program program;
    std::optional<PageClient> page;
};

TEST_F(CommandsDispatcher, SnapshotAnswersTheIdleState) {
    auto reply = page->invoke("snapshot");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, Json::parse(R"({"phase":"idle","stepCount":0,"pendingUploads":0,"target":null,"steps":[]})"));
}

TEST_F(CommandsDispatcher, NamesAreMatchedExactly) {
    // The near misses differ in case, in surrounding whitespace or by one letter. "snapsho" would
    // succeed under prefix matching and " snapshot" if names were trimmed.
    for (const char* name : {"Snapshot", "snapshot ", " snapshot", "SNAPSHOT", "snapsho", "snapshots",
                             "get_Permissions", "is_translocated\t"}) {
        auto reply = page->invoke(name);
        ASSERT_FALSE(reply) << name << " answered " << reply->dump();
        EXPECT_EQ(reply.error(), "command " + std::string(name) + " not found");
    }
}

TEST_F(CommandsDispatcher, PlatformAnswersAreFixed) {
    EXPECT_EQ(page->invoke("get_permissions").value(), Json::parse(R"({"accessibility":true,"screenRecording":true})"));
    EXPECT_EQ(page->invoke("is_translocated").value(), false);
    EXPECT_EQ(page->invoke("request_permission", {{"kind", "screenRecording"}}).value(), nullptr);
    // An unknown kind is accepted: the argument has to be a string, but its text is not checked.
    EXPECT_EQ(page->invoke("open_permission_settings", {{"kind", "anything at all"}}).value(), nullptr);
    // Extra keys are ignored.
    EXPECT_EQ(page->invoke("get_permissions", {{"kind", 3}, {"x", nullptr}}).value()["accessibility"], true);
}

TEST_F(CommandsDispatcher, PermissionCommandsNeedTheirKind) {
    for (const char* command : {"request_permission", "open_permission_settings"}) {
        // Missing, null and a number all count as no usable kind, and the error has to name both
        // the key and the command.
        for (const Json& args : {Json::object(), Json{{"kind", nullptr}}, Json{{"kind", 1}}}) {
            auto reply = page->invoke(command, args);
            ASSERT_FALSE(reply) << command << " " << args.dump();
            EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`kind`"));
            EXPECT_THAT(reply.error().get<std::string>(), HasSubstr(command));
        }
    }
}

TEST_F(CommandsDispatcher, CaptureCommandsWhileIdle) {
    ASSERT_TRUE(page->listen("app:state"));
    ASSERT_TRUE(page->listen("app:save-requested"));
    ASSERT_TRUE(page->listen("app:error"));

    // Stopping or cancelling with no capture does nothing and sends nothing.
    EXPECT_EQ(page->invoke("request_save").value(), nullptr);
    EXPECT_EQ(page->invoke("cancel_save").value(), nullptr);
    // No wait is needed, since events arrive ahead of the answer that was just received.
    EXPECT_TRUE(page->take_events().empty());

    // Pause, resume and discard publish the unchanged state.
    EXPECT_EQ(page->invoke("pause_capture").value(), nullptr);
    EXPECT_EQ(page->invoke("resume_capture").value(), nullptr);
    EXPECT_EQ(page->invoke("discard_capture").value(), nullptr);
    EXPECT_EQ(state_phases(), (std::vector<std::string>{"idle", "idle", "idle"}));
}

TEST_F(CommandsDispatcher, HideMainWindowMinimizesIt) {
    EXPECT_EQ(page->invoke("hide_main_window").value(), nullptr);
    // The minimize may show up after the reply, so it is polled; the object check covers an answer
    // without a "main" window.
    EXPECT_TRUE(eventually([&] {
        const Json main = window_state(*page, "main");
        return main.is_object() && main.at("minimized") == true;
    }));
}

TEST_F(CommandsDispatcher, GuideDefaultsWithAFractionAreRefusedAndChangeNothing) {
    // 10.0 is refused although it is whole, because it travels as a floating-point number. The
    // rest are a string for the number, a string for the flag and a missing flag.
    for (const Json& args :
         {Json{{"isPublic", false}, {"teamAccess", 2.5}}, Json{{"isPublic", false}, {"teamAccess", 10.0}},
          Json{{"isPublic", false}, {"teamAccess", "10"}}, Json{{"isPublic", "no"}, {"teamAccess", 10}},
          Json{{"teamAccess", 10}}}) {
        auto reply = page->invoke("set_guide_defaults", args);
        ASSERT_FALSE(reply) << args.dump();
        EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("set_guide_defaults"));
    }
    // Still public with 20, so the valid `isPublic` false in the refused calls was not applied on
    // its own.
    EXPECT_EQ(page->invoke("get_guide_defaults").value(), Json::parse(R"({"isPublic":true,"teamAccess":20})"));
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(CommandsDispatcher, DeleteSavedRegionWithoutNameIsRefusedAndWritesNothing) {
    // The misspelled key does not stand in for `name`; the error is about the missing one.
    auto reply = page->invoke("delete_saved_region", {{"nam", "Editor"}});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().get<std::string>(), HasSubstr("`name`"));
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

}  // namespace
}  // namespace quorvane::test
