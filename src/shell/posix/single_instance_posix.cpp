// Single instance over a per-user lock file and a Unix domain socket in the runtime folder. The
// first start holds the lock for its lifetime and listens; a later start finds the lock taken,
// hands its line to the listener and is told "ok".
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "shell/handover_listener.h"
#include "shell/posix/unix_socket.h"

namespace quorvane::shell::native {

namespace {

using namespace std::chrono_literals;

class PosixInstanceGuard final : public HandoverListener {
  public:
    PosixInstanceGuard(posix::Fd lock, posix::Fd listener, std::filesystem::path socket_path, posix::WakePipe wake,
                       HandoverCallback callback)
        : HandoverListener(std::move(callback)),
          lock_(std::move(lock)),
          listener_(std::move(listener)),
          socket_path_(std::move(socket_path)),
          wake_(std::move(wake)) {}

    ~PosixInstanceGuard() override { release(); }

    using HandoverListener::start;

  private:
    void serve() override {
        while (!stopping()) {
            pollfd items[2] = {{listener_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
            if (::poll(items, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (items[1].revents != 0) wake_.drain();
            if (stopping()) return;
            if ((items[0].revents & POLLIN) == 0) continue;
            posix::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) continue;
            // Only a start of the same user may hand anything over.
            if (!posix::peer_is_same_user(client.get())) continue;
            auto line = posix::read_line(client.get(), max_handover_bytes, 5s);
            if (!line) continue;
            pass_on(std::move(*line));
            (void)posix::write_all(client.get(), fmt::format("{}\n", handover_taken), 2s);
        }
    }

    void wake() override { wake_.wake(); }

    void close() override {
        ::unlink(socket_path_.c_str());
        listener_.reset();
        lock_.reset();  // closing the descriptor gives the lock back
    }

    posix::Fd lock_;
    posix::Fd listener_;
    std::filesystem::path socket_path_;
    posix::WakePipe wake_;
};

// Hands `handover` to the running instance; it may still be starting, so connecting is retried.
Result<void> hand_over(const std::filesystem::path& socket_path, std::string_view handover) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Error last{ErrorKind::os, "no answer"};
    while (std::chrono::steady_clock::now() < deadline) {
        auto fd = posix::connect_unix(socket_path);
        if (!fd) {
            last = fd.error();
            std::this_thread::sleep_for(50ms);
            continue;
        }
        std::string line(handover);
        line += '\n';
        if (auto sent = posix::write_all(fd->get(), line, 5s); !sent) return sent;
        auto answer = posix::read_line(fd->get(), 64, 10s);
        if (!answer) return std::unexpected(answer.error());
        if (*answer != handover_taken)
            return fail(ErrorKind::os, fmt::format("the running instance answered \"{}\"", *answer));
        return {};
    }
    return fail(ErrorKind::os,
                fmt::format("the running instance does not answer at {}: {}", socket_path.string(), last.message));
}

}  // namespace

Result<std::unique_ptr<InstanceGuard>> claim_single_instance(std::string_view identifier, std::string_view handover,
                                                             HandoverCallback on_handover) {
    auto dir = posix::runtime_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    const auto lock_path = *dir / fmt::format("{}.lock", identifier);
    const auto socket_path = *dir / fmt::format("{}.sock", identifier);

    posix::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return std::unexpected(posix::os_error(fmt::format("open({})", lock_path.string())));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(posix::os_error(fmt::format("flock({})", lock_path.string())));
        if (auto sent = hand_over(socket_path, handover); !sent) {
            return fail(ErrorKind::os,
                        fmt::format("another instance is running but the hand-over failed: {}", sent.error().message));
        }
        return nullptr;
    }
    // We hold the lock, so a socket file there is left from an instance that is gone.
    ::unlink(socket_path.c_str());
    auto listener = posix::listen_unix(socket_path);
    if (!listener) return std::unexpected(listener.error());
    auto wake = posix::WakePipe::create();
    if (!wake) return std::unexpected(wake.error());
    auto guard = std::make_unique<PosixInstanceGuard>(std::move(lock), std::move(*listener), socket_path,
                                                      std::move(*wake), std::move(on_handover));
    if (auto started = guard->start(); !started) return std::unexpected(started.error());
    return guard;
}

}  // namespace quorvane::shell::native
