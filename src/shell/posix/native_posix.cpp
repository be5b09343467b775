/*
 * Answers questions about the current process from its environment and from /proc, and starts a
 * new copy of the program. The functions share no state and report failure through Result, except
 * command_line(), which gives an empty list when nothing can be read.
 */
#include <pwd.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/native.h"
#include "shell/posix/unix_socket.h"
#include "support/executable_path.h"

extern char** environ;

namespace quorvane::shell::native {

Result<std::filesystem::path> config_home() {
    // A relative or empty value is passed over, so the result never depends on the working
    // directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir) / ".config";
    }
    return fail(ErrorKind::not_found, "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
}

std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        // Arguments are separated by NUL bytes, and an empty one is kept: "a", NUL, NUL, "b", NUL
        // gives "a", "" and "b".
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// Returns once the child is started, without waiting for it or ending this process. The argv
// pointers borrow from args and program, so both must outlive the spawn call.
Result<void> relaunch(const std::vector<std::string>& args) {
    // The program file by its path, not /proc/self/exe: that one stays the old version after an update.
    auto program = support::executable_path();
    if (!program) return fail(ErrorKind::os, std::move(program.error()));
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(program->c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int code = ::posix_spawn(&child, program->c_str(), nullptr, nullptr, argv.data(), environ); code != 0) {
        // posix_spawn returns its error code, while os_error() reads errno.
        errno = code;
        return std::unexpected(posix::os_error("posix_spawn"));
    }
    return {};
}

}  // namespace quorvane::shell::native
