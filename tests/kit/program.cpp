#include "kit/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kit/wait.h"

extern char** environ;

namespace quorvane::test {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

UserEnvironment::UserEnvironment(const std::filesystem::path& root)
    : runtime_dir(root / "run"),
      config_home(root / "config"),
      temp_dir(root / "tmp"),
      socket(root / "run" / "page.sock") {
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(config_home);
    std::filesystem::create_directories(temp_dir);
}

std::map<std::string, std::string> UserEnvironment::variables() const {
    return {{"XDG_RUNTIME_DIR", runtime_dir.string()},
            {"XDG_CONFIG_HOME", config_home.string()},
            {"TMPDIR", temp_dir.string()},
            {"QUORVANE_HEADLESS_SOCKET", socket.string()}};
}

Program Program::start(const std::filesystem::path& binary, const UserEnvironment& user, std::vector<std::string> args,
                       std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (auto& [key, value] : user.variables()) env[key] = value;
    for (auto& [key, value] : extra) env[key] = value;

    static int counter = 0;
    Program program;
    const auto stem =
        user.runtime_dir.parent_path() / ("program-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    program.out_ = stem.string() + ".out";
    program.err_ = stem.string() + ".err";

    std::vector<std::string> argv_text{binary.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (auto& [key, value] : env) env_text.push_back(key + "=" + value);

    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Spawned, not forked: a child forked from this many-threaded process may block for ever in
    // malloc on a lock another thread held at the fork (seen under ASan: the program never ran,
    // not one byte on its standard error), so the child does nothing but its redirections and exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, program.out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, program.err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("spawning " + argv_text[0] + " failed: " + std::strerror(spawned));
    program.pid_ = pid;
    return program;
}

Program::Program(Program&& other) noexcept { *this = std::move(other); }

Program& Program::operator=(Program&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(exit_code_, other.exit_code_);
    std::swap(reaped_, other.reaped_);
    std::swap(out_, other.out_);
    std::swap(err_, other.err_);
    return *this;
}

Program::~Program() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
    if (reaped_) return exit_code_;
    (void)eventually(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            reaped_ = true;
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            return true;
        },
        timeout);
    return reaped_ ? exit_code_ : std::nullopt;
}

bool Program::running() { return !reaped_ && !wait(0ms).has_value() && !reaped_; }

void Program::kill() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

std::string Program::standard_error() const { return read_all(err_); }
std::string Program::standard_output() const { return read_all(out_); }

bool Program::wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return standard_error().find(text) != std::string::npos; }, timeout);
}

}  // namespace quorvane::test
