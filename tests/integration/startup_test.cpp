// Start-up of the real headless program: single instance, second start, panics and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "session/upload_spool.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the real headless binary in a user environment under a temporary folder and checks its
// start-up, the hand-over from a second start and its panic reports. Most tests start the program,
// open a page on its socket and ask it for the state of its windows; window_record picks one
// window by label and gives null if the query fails or no label matches. Hand-over tests minimize
// the main window first and wait for the second start to end before they look at it again. Panic
// tests choose a fault through an environment variable and judge standard error and the exit code.
support::json::Value window_record(PageClient& page, std::string_view label) {
    auto windows = page.invoke("headless|windows");
    EXPECT_TRUE(windows.has_value()) << windows.error().dump();
    if (!windows) return nullptr;
    for (const auto& window : *windows) {
        if (window.at("label") == label) return window;
    }
    return nullptr;
}

class StartupTest : public ::testing::Test {
  protected:
    // Declared before user, which is built from its path. Each test gets a fresh folder, so no
    // socket or file carries over from another.
    TempDir dir;
    UserEnvironment user{dir.path()};
};

TEST_F(StartupTest, FirstStartShowsTheMainWindowAndAnswersPages) {
    auto program = Program::start(headless_binary(), user);
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page.has_value()) << page.error() << program.standard_error();

    const auto main = window_record(*page, "main");
    ASSERT_TRUE(main.is_object());
    EXPECT_EQ(main.at("title"), "Quorvane Desktop");
    EXPECT_EQ(main.at("visible"), true);
    EXPECT_EQ(main.at("width"), 404.0);
    EXPECT_EQ(main.at("height"), 668.0);
    EXPECT_THAT(program.standard_output(), HasSubstr("headless socket: " + user.socket.string()));

    // The main window's page is served from the embedded files.
    auto windows = page->invoke("headless|windows");
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(windows->size(), 1u);
}

TEST_F(StartupTest, SecondStartHandsOverAndExitsZero) {
    auto first = Program::start(headless_binary(), user);
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page.has_value()) << page.error() << first.standard_error();
    ASSERT_TRUE(page->invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}).has_value());
    // Confirms the starting state; without it, the later check for false could pass on a window
    // that was never minimized.
    ASSERT_EQ(window_record(*page, "main").at("minimized"), true);

    auto second = Program::start(headless_binary(), user, {"--some-flag"});
    EXPECT_EQ(second.wait(), 0) << second.standard_error();
    // The second start ended before it announced a page socket of its own.
    EXPECT_THAT(second.standard_output(), Not(HasSubstr("headless socket")));

    // The running instance brought its main window forward. The second start ends only once the
    // first has posted the hand-over to its main thread, which answers this query after it.
    EXPECT_EQ(window_record(*page, "main").at("minimized"), false);
    EXPECT_TRUE(first.running());
}

TEST_F(StartupTest, SecondStartWithALinkDeliversItToTheDeepLinkHandling) {
    auto first = Program::start(headless_binary(), user);
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page.has_value()) << page.error() << first.standard_error();
    // Both listeners are in place before the second start, because its link may be delivered
    // before that process has ended.
    ASSERT_TRUE(page->listen("deep-link://new-url"));
    ASSERT_TRUE(page->listen("app:record-armed"));
    ASSERT_TRUE(page->invoke("headless|window_event", {{"window", "main"}, {"event", "minimize"}}).has_value());

    auto second = Program::start(headless_binary(), user, {"quorvane://record"});
    EXPECT_EQ(second.wait(), 0) << second.standard_error();

    const auto link = page->next_event("deep-link://new-url");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->at("payload"), support::json::Value::array({"quorvane://record"}));
    // The record link arms the next capture and brings main forward.
    const auto armed = page->next_event("app:record-armed");
    ASSERT_TRUE(armed.has_value());
    EXPECT_EQ(armed->at("payload"), support::json::Value::object());
    EXPECT_EQ(window_record(*page, "main").at("minimized"), false);
}

TEST_F(StartupTest, FirstStartWithALinkDoesNothingWithIt) {
    // The same link as in the hand-over test, but with no running instance to receive it.
    auto program = Program::start(headless_binary(), user, {"quorvane://record"});
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page.has_value()) << page.error() << program.standard_error();
    const auto main = window_record(*page, "main");
    EXPECT_EQ(main.at("visible"), true);
    EXPECT_EQ(main.at("minimized"), false);
}

// A run that ended mid-capture (quit, crash, power cut) left screenshots waiting for their upload in
// the program's temporary folder; they belong to no capture of the next run.
TEST_F(StartupTest, ScreenshotsAnEarlierRunLeftWaitingAreGoneAtTheNextStart) {
    // The folder name ends in the effective user id, such as "-1000" for user 1000, and has to
    // match the one the program works out, or the leftover would sit where it never looks.
    const auto spool =
        user.temp_dir / (std::string(session::upload_spool_folder_name) + "-" + std::to_string(::geteuid()));
    const auto capture = spool / "0b6f3c2e-5d4a-4f1b-8c9d-7e6a5b4c3d2e";
    std::filesystem::create_directories(capture);
    std::filesystem::permissions(spool, std::filesystem::perms::owner_all);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(capture / "5d0c1a2b-3e4f-4a5b-8c6d-7e8f9a0b1c2d.json") << R"({"image":"..."})";

    auto program = Program::start(headless_binary(), user);
    auto page = PageClient::open(user.socket, "main");
    ASSERT_TRUE(page.has_value()) << page.error() << program.standard_error();
    ASSERT_TRUE(page->invoke("snapshot").has_value());  // answered once set-up has run
    EXPECT_FALSE(std::filesystem::exists(capture));
    // Only the contents are cleared; the spool folder itself remains.
    EXPECT_TRUE(std::filesystem::is_directory(spool));
}

TEST_F(StartupTest, ContextBuilderPanicEndsWith101AndOneLine) {
    auto program = Program::start(headless_binary(), user, {}, {{"QUORVANE_HEADLESS_PANIC", "context"}});
    // Waiting for the exit first means that standard error is read when the program can write no
    // more to it.
    EXPECT_EQ(program.wait(), 101);
    const std::string err = program.standard_error();
    EXPECT_THAT(err, StartsWith("PANIC on thread context-builder: panicked at "));
    EXPECT_THAT(err, HasSubstr(":\nrequested by the test\n"));
    EXPECT_THAT(err, HasSubstr("\nerror: the generated application context panicked during creation\n"));
    EXPECT_THAT(program.standard_output(), Not(HasSubstr("headless socket")));
}

// One fault to request and what it should lead to. program_goes_on separates a panic that ends the
// process with 101 from one that leaves it serving pages.
struct PanicCase {
    const char* fault;
    const char* thread_name;
    bool program_goes_on;
    // Google Test finds this by argument lookup and prints the fault's name in place of the
    // struct's raw bytes.
    friend void PrintTo(const PanicCase& c, std::ostream* os) { *os << c.fault; }
};

class PanicReportTest : public StartupTest, public ::testing::WithParamInterface<PanicCase> {};

TEST_P(PanicReportTest, NamesTheThreadAndCarriesABacktrace) {
    const PanicCase& c = GetParam();
    auto program = Program::start(headless_binary(), user, {}, {{"QUORVANE_HEADLESS_PANIC", c.fault}});
    const std::string head = std::string("PANIC on thread ") + c.thread_name + ": panicked at ";
    // Waits for the text and not for the exit, since in two of the three cases the program keeps
    // running.
    ASSERT_TRUE(program.wait_for_error_text("requested by the test\n")) << program.standard_error();
    const std::string err = program.standard_error();
    EXPECT_THAT(err, StartsWith(head));
    EXPECT_THAT(err, HasSubstr("main_headless.cpp:"));
    // The backtrace follows the message: numbered frames.
    const auto after = err.substr(err.find("requested by the test\n") + 22);
    // The search starts behind the message and its line break, 22 characters in all, so only text
    // that follows the message can count as the first frame.
    EXPECT_THAT(after, HasSubstr("   0: "));
    if (c.program_goes_on) {
        // A page that still opens shows that the program serves requests after the panic, not
        // merely that its process exists.
        auto page = PageClient::open(user.socket, "main");
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_TRUE(program.running());
    } else {
        EXPECT_EQ(program.wait(), 101);
    }
}

// The unnamed thread is expected to appear as "?", the named one under its own name.
INSTANTIATE_TEST_SUITE_P(Threads, PanicReportTest,
                         ::testing::Values(PanicCase{"main", "main", false}, PanicCase{"thread", "?", true},
                                           PanicCase{"named-thread", "capture-worker", true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "named-thread" becomes "namedthread". The names must also stay
                             // distinct within the suite.
                             std::string name = info.param.fault;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace quorvane::test
