// Single instance over a per-user lock file and a Unix domain socket in the runtime folder. The
// first start holds the lock for its lifetime and listens; a later start finds the lock taken,
// hands its line to the listener and is told "ok".
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "shell/handover_listener.h"
#include "shell/posix/unix_socket.h"
#include "support/clock.h"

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
    // A later start's connection whose line has not come in yet.
    struct Pending {
        posix::Fd fd;
        std::string in;
        std::chrono::steady_clock::time_point deadline;
    };

    // Every hand-over is served on its own: connections are read as their bytes come, each within
    // its own short limit, so an idle or slow one never holds up the next start.
    void serve() override {
        std::vector<Pending> pending;
        while (!stopping()) {
            std::vector<pollfd> items{{listener_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
            for (const Pending& p : pending) items.push_back({p.fd.get(), POLLIN, 0});
            int timeout = -1;
            const auto now = std::chrono::steady_clock::now();
            for (const Pending& p : pending) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
                const int ms = static_cast<int>(std::max<std::int64_t>(left, 0));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (::poll(items.data(), items.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (items[1].revents != 0) wake_.drain();
            if (stopping()) return;
            // Served before new ones are taken in, while their place in `items` holds.
            for (std::size_t i = 0; i < pending.size(); ++i) {
                if (items[i + 2].revents != 0 && !take_input(pending[i])) pending[i].fd.reset();
            }
            const auto later = std::chrono::steady_clock::now();
            std::erase_if(pending, [&](const Pending& p) { return !p.fd.valid() || p.deadline <= later; });
            if ((items[0].revents & POLLIN) != 0) accept_waiting(pending);
        }
    }

    // Takes in every connection waiting (the listener does not block).
    void accept_waiting(std::vector<Pending>& pending) {
        for (;;) {
            posix::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.valid()) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // Only a start of the same user may hand anything over.
            if (!posix::peer_is_same_user(client.get())) continue;
            // Many connections that send nothing: the oldest gives way.
            if (pending.size() >= max_pending_handovers) pending.erase(pending.begin());
            pending.push_back({std::move(client), {}, std::chrono::steady_clock::now() + handover_read_limit});
        }
    }

    // Reads what has come; false once the connection is done with (its line passed on and
    // answered, or it ended, failed or sent too much).
    bool take_input(Pending& p) {
        char buffer[4096];
        const ssize_t got = ::recv(p.fd.get(), buffer, sizeof(buffer), 0);
        if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        p.in.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = p.in.find('\n');
        if (end == std::string::npos) return p.in.size() <= max_handover_bytes;
        if (end > max_handover_bytes) return false;
        p.in.resize(end);
        pass_on(std::move(p.in));
        // A few bytes into an empty socket buffer: never blocks.
        const std::string answer = fmt::format("{}\n", handover_taken);
        (void)::send(p.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return false;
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

// One try: connects (the running instance may still be starting, so connecting is tried again
// until `connect_deadline`), sends the line and waits for the answer.
Result<void> hand_over_once(const std::filesystem::path& socket_path, std::string_view handover,
                            support::clock::Instant connect_deadline) {
    Error last{ErrorKind::os, "no answer"};
    for (;;) {
        auto fd = posix::connect_unix(socket_path);
        if (!fd) {
            last = fd.error();
            if (support::clock::now() >= connect_deadline)
                return fail(ErrorKind::os,
                            fmt::format("nothing answers at {}: {}", socket_path.string(), last.message));
            support::clock::sleep_for(50ms);
            continue;
        }
        std::string line(handover);
        line += '\n';
        if (auto sent = posix::write_all(fd->get(), line, handover_answer_limit); !sent) return sent;
        auto answer = posix::read_line(fd->get(), 64, handover_answer_limit);
        if (!answer) return std::unexpected(answer.error());
        if (*answer != handover_taken)
            return fail(ErrorKind::os, fmt::format("the running instance answered \"{}\"", *answer));
        return {};
    }
}

// Hands `handover` to the running instance, trying once more when the first try gets no answer.
Result<void> hand_over(const std::filesystem::path& socket_path, std::string_view handover) {
    const auto connect_deadline = support::clock::now() + 10s;
    auto first = hand_over_once(socket_path, handover, connect_deadline);
    if (first) return first;
    auto second = hand_over_once(socket_path, handover, support::clock::now() + handover_answer_limit);
    if (second) return second;
    return fail(ErrorKind::os, fmt::format("it did not take this start's hand-over, tried twice ({}; then {})",
                                           first.error().message, second.error().message));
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
            return fail(ErrorKind::os, fmt::format("{} is already running, but {}", identifier, sent.error().message));
        }
        return nullptr;
    }
    // We hold the lock, so a socket file there is left from an instance that is gone.
    ::unlink(socket_path.c_str());
    auto listener = posix::listen_unix(socket_path);
    if (!listener) return std::unexpected(listener.error());
    if (const int flags = ::fcntl(listener->get(), F_GETFL);
        flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(posix::os_error("fcntl(O_NONBLOCK)"));
    }
    auto wake = posix::WakePipe::create();
    if (!wake) return std::unexpected(wake.error());
    auto guard = std::make_unique<PosixInstanceGuard>(std::move(lock), std::move(*listener), socket_path,
                                                      std::move(*wake), std::move(on_handover));
    if (auto started = guard->start(); !started) return std::unexpected(started.error());
    return guard;
}

}  // namespace quorvane::shell::native
