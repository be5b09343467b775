// Single instance across real processes: this test binary started again as a small headless
// program (QUORVANE_SHELL_TEST_CHILD), once as the running instance and once as a second start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kit/wait.h"
#include "shell/events.h"
#include "shell_test_app.h"

// Starts copies of this test binary as child programs and checks how a second start hands its
// arguments and folder to the instance already running. With the marker variable set, the binary
// turns into the program in run_child before any test runs; without it, the tests run and spawn
// such programs through Child. A child reports what it sees as prefixed lines on standard output,
// which Child reads from a pipe and matches. Each test waits for the primary's set-up line before
// it starts a second one, and ends the primary through its page socket. The children of a test
// share one runtime folder through their environment, and that is where they meet.
extern char** environ;

namespace quorvane::shell::testing {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;

constexpr const char* child_variable = "QUORVANE_SHELL_TEST_CHILD";
constexpr const char* identifier = "com.quorvane.sitest";

// Flushes after each line because standard output is a pipe in the child and would be buffered in
// blocks: the parent would wait for a line that is still in memory.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The program the child runs: single instance, deep links and process control, and lines on
// standard output for what it sees.
[[noreturn]] void run_child() {
    Builder builder = headless::builder();
    builder
        .single_instance([](const AppHandle&, std::vector<std::string> args, std::string cwd) {
            say("second-instance: " + Json{{"args", args}, {"cwd", cwd}}.dump());
        })
        .deep_link()
        .process()
        .setup([](const AppHandle& app) {
            (void)app.listen(deep_link_event,
                             [](const support::json::Ordered& payload) { say("deep-link: " + payload.dump()); });
            say("setup ran");
        });
    auto app = std::move(builder).build(test_context(identifier));
    if (!app) {
        say("build failed: " + app.error().message);
        // Leaves without destructors or exit handlers, so the child cannot fall through into the
        // test run. The message is already out because say flushes, and 2 differs from the 0 of a
        // start that handed over.
        std::_Exit(2);
    }
    app->run();
}

// Google Test calls an environment's SetUp before the first test, so a child is diverted here
// without a main function of its own.
class ChildMode : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv(child_variable) != nullptr) run_child();
    }
};
// The registration has to happen before the tests are run, hence a static initializer. Google Test
// takes ownership of the object; the variable only gives the call a place to stand.
[[maybe_unused]] const auto* const child_mode = ::testing::AddGlobalTestEnvironment(new ChildMode);

// readlink writes no terminating zero, so the string is built from the returned length. On failure
// the result is empty, the spawn then fails and started() is false.
std::string self_path() {
    char buffer[4096];
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

// Owns one child process and the read end of its output pipe. Output is taken in only while a
// caller waits for lines; standard error is inherited and goes wherever the tests' own goes.
class Child {
  public:
    Child(const std::vector<std::string>& extra_args, const std::filesystem::path& cwd,
          const std::vector<std::string>& extra_env) {
        int pipe_fds[2];
        // Both ends close on exec, so the child keeps only the copy that the dup2 action below
        // makes on its standard output.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
        out_ = pipe_fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        // The child starts in this folder, which is the one a second start hands over. The program
        // path comes from /proc/self/exe and is absolute, so the change does not affect finding
        // it.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // The program path is the first entry, so args() is the child's whole argument vector and
        // can be compared with what the primary receives.
        args_ = {self_path()};
        args_.insert(args_.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& arg : args_) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings = extra_env;
        env_strings.push_back(std::string(child_variable) + "=1");
        // Inherited variables are added only if the name is not set yet. With
        // XDG_RUNTIME_DIR=/tmp/a/run given, an inherited XDG_RUNTIME_DIR=/run/user/1000 is skipped
        // while PATH is copied. The "=" in the comparison keeps a name from matching a longer one
        // that begins with it.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& mine : env_strings) overridden |= mine.starts_with(name + "=");
            if (!overridden) env_strings.push_back(entry);
        }
        std::vector<char*> envp;
        // The pointers are taken once env_strings is complete, since a later push_back could move
        // the strings they point into.
        for (auto& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, args_[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // posix_spawn returns its error and leaves the pid unspecified on failure. With -1,
        // started() is false and the destructor signals nothing.
        if (spawned != 0) pid_ = -1;
    }

    // Kills a child that has not been reaped, so a failed assertion leaves no process behind.
    // After wait_exit has stored a code the pid may belong to another process and is left alone.
    ~Child() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

    // The next line of its output that starts with one of `prefixes`; lines are consumed.
    std::optional<std::string> next_line(std::initializer_list<std::string_view> prefixes,
                                         std::chrono::milliseconds timeout = test::patience) {
        // The deadline is fixed once, so lines that do not match cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            std::size_t newline;
            while ((newline = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                // Lines that match no prefix are passed over for later calls too, but stay here
                // for all_lines.
                seen_.push_back(line);
                for (auto prefix : prefixes) {
                    if (std::string_view(line).starts_with(prefix)) return line;
                }
            }
            // An unfinished line stays in the buffer: after "setup ran\ndeep-l" one line is taken
            // and "deep-l" waits for its rest.
            if (!read_some(deadline)) return std::nullopt;
        }
    }

    // Everything it writes until it closes its output.
    std::vector<std::string> all_lines(std::chrono::milliseconds timeout = test::patience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {}
        // With no time left nothing more is read, and no line of the child starts with this
        // prefix, so the call just moves the complete buffered lines into seen_. The result also
        // holds lines that earlier next_line calls consumed.
        next_line({"\x01"}, 0ms);
        return seen_;
    }

    std::optional<int> wait_exit(std::chrono::milliseconds timeout = test::patience) {
        (void)test::eventually(
            [&] {
                // A child can be reaped only once, so the code is kept and later calls return it
                // again. Death by a signal gives 128 plus its number, 137 for SIGKILL; nullopt
                // means it was still running at the timeout.
                int status = 0;
                if (!exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_code_.has_value();
            },
            timeout);
        return exit_code_;
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // poll takes a negative timeout as "wait for ever", so a deadline that has passed must end
        // here.
        if (left.count() <= 0) return false;
        pollfd item{out_, POLLIN, 0};
        if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof(chunk));
        // Zero is the end of the output, which comes once no process holds the write end any more.
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::vector<std::string> args_;
    std::string buffer_;
    std::vector<std::string> seen_;
    std::optional<int> exit_code_;
};

class ShellSingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(runtime_dir());
        // Mode 0700, which the XDG rules require of a runtime folder.
        std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(elsewhere());
    }
    std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }
    std::filesystem::path elsewhere() const { return dir_.path() / "elsewhere"; }
    std::vector<std::string> env() const {
        return {"XDG_RUNTIME_DIR=" + runtime_dir().string(),
                "QUORVANE_HEADLESS_SOCKET=" + (dir_.path() / "page.sock").string()};
    }
    // Asks the program to exit through a page, so the 0 shows an orderly end and not the
    // destructor's SIGKILL.
    void stop(Child& primary) {
        auto page = test::PageClient::open(dir_.path() / "page.sock", "main");
        ASSERT_TRUE(page) << page.error();
        EXPECT_TRUE(page->invoke("process|exit", {{"code", 0}}));
        EXPECT_EQ(primary.wait_exit(), 0);
    }

    TempDir dir_;
};

TEST_F(ShellSingleInstance, ASecondStartHandsOverItsArgumentsAndFolderAndExitsZero) {
    Child primary({}, dir_.path(), env());
    ASSERT_TRUE(primary.started());
    // Waiting for either line makes a failed build fail the test at once instead of at the
    // timeout.
    ASSERT_TRUE(primary.next_line({"setup ran", "build failed"}).value_or("") == "setup ran");

    // Runs in another folder than the primary, so the folder handed over can only be the second
    // start's.
    Child second({"quorvane://auth?state=xyz"}, elsewhere(), env());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 0);
    const auto second_output = second.all_lines();
    for (const auto& line : second_output) {
        // It ended before its own windows, set-up or page socket existed.
        EXPECT_FALSE(line.starts_with("setup ran")) << line;
        EXPECT_FALSE(line.starts_with("headless socket:")) << line;
    }

    // The deep-link service delivers the link first, then the program's callback runs.
    EXPECT_EQ(primary.next_line({"deep-link: ", "second-instance: "}), R"(deep-link: ["quorvane://auth?state=xyz"])");
    // Both prefixes are named so that a link delivered twice would be returned here and fail the
    // check below.
    auto handed = primary.next_line({"second-instance: ", "deep-link: "});
    ASSERT_TRUE(handed);
    ASSERT_TRUE(handed->starts_with("second-instance: ")) << *handed;
    const Json handover = Json::parse(handed->substr(std::strlen("second-instance: ")));
    EXPECT_EQ(handover["args"], Json(second.args()));
    EXPECT_EQ(handover["cwd"], elsewhere().string());

    // Without a link only the callback hears of it.
    Child plain({}, dir_.path(), env());
    EXPECT_EQ(plain.wait_exit(), 0);
    auto next = primary.next_line({"second-instance: ", "deep-link: "});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->starts_with("second-instance: ")) << *next;
    EXPECT_EQ(Json::parse(next->substr(std::strlen("second-instance: ")))["args"], Json(plain.args()));

    stop(primary);
}

TEST_F(ShellSingleInstance, ASocketLeftByAnInstanceThatIsGoneIsTakenOver) {
    const auto stale = runtime_dir() / (std::string(identifier) + ".sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    // bind creates the socket file and closing the descriptor does not remove it, so a file stays
    // behind that nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    Child primary({}, dir_.path(), env());
    ASSERT_TRUE(primary.next_line({"setup ran", "build failed"}).value_or("") == "setup ran");
    Child second({"--anything"}, dir_.path(), env());
    EXPECT_EQ(second.wait_exit(), 0);
    auto handed = primary.next_line({"second-instance: "});
    ASSERT_TRUE(handed);
    stop(primary);
}

// Connections that send nothing (a stuck start, anything of the user's that connects) leave a
// deep-link start's hand-over to go through at once: the start ends with 0, the link arrives.
TEST_F(ShellSingleInstance, IdleConnectionsLeaveADeepLinkStartToHandOver) {
    Child primary({}, dir_.path(), env());
    ASSERT_TRUE(primary.next_line({"setup ran", "build failed"}).value_or("") == "setup ran");
    const auto socket_path = runtime_dir() / (std::string(identifier) + ".sock");
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        idle.push_back(fd);
    }

    Child second({"quorvane://auth?state=xyz"}, dir_.path(), env());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(primary.next_line({"deep-link: "}), R"(deep-link: ["quorvane://auth?state=xyz"])");
    // The idle connections stay open until here, so they are present during the whole hand-over.
    for (const int fd : idle) ::close(fd);
    stop(primary);
}

}  // namespace
}  // namespace quorvane::shell::testing
