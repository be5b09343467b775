#include "shell/headless/headless_page_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace quorvane::shell::headless {

namespace {

// After a failed accept (out of file descriptors, say) the listener rests this long while the
// open pages are served.
constexpr std::chrono::milliseconds accept_backoff{100};

}  // namespace

Result<void> HeadlessPageSocket::start(const std::filesystem::path& path, Handlers handlers, PageLimits limits) {
    handlers_ = std::move(handlers);
    limits_ = limits;
    path_ = path;
    auto listener = posix::listen_unix(path_);
    if (!listener) return std::unexpected(listener.error());
    listener_ = std::move(*listener);
    // Connections are accepted until the listener would block.
    if (const int flags = ::fcntl(listener_.get(), F_GETFL);
        flags < 0 || ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(posix::os_error("fcntl(O_NONBLOCK)"));
    }
    auto wake = posix::WakePipe::create();
    if (!wake) return std::unexpected(wake.error());
    wake_ = std::move(*wake);
    auto thread = support::threads::spawn({.name = "headless-io", .stack_size = std::nullopt}, [this] { serve(); });
    if (!thread) return fail(ErrorKind::os, thread.error().message);
    io_thread_.emplace(std::move(*thread));
    return {};
}

void HeadlessPageSocket::stop() {
    std::optional<support::threads::JoinHandle<void>> thread;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        thread = std::move(io_thread_);
        io_thread_.reset();
    }
    if (thread) {
        wake_.wake();
        (void)thread->join();
    }
    if (listener_.valid()) {
        listener_.reset();
        ::unlink(path_.c_str());
    }
}

void HeadlessPageSocket::send(std::uint64_t connection, std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        Connection& target = *it->second;
        if (target.overflowed) return;
        if (target.out.size() + text.size() + 1 > limits_.output_limit) {
            target.overflowed = true;
            target.out.clear();
        } else {
            target.out += text;
            target.out += '\n';
        }
    }
    wake_.wake();
}

void HeadlessPageSocket::close_after_flush(const std::vector<std::uint64_t>& connections) {
    {
        std::lock_guard lock(mutex_);
        for (auto id : connections) {
            if (auto it = connections_.find(id); it != connections_.end()) it->second->close_after_flush = true;
        }
    }
    wake_.wake();
}

void HeadlessPageSocket::line_handled(std::uint64_t connection) {
    bool was_full = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        was_full = it->second->queued_lines >= limits_.queued_lines;
        if (it->second->queued_lines > 0) --it->second->queued_lines;
    }
    // Room again: the I/O thread resumes reading it.
    if (was_full) wake_.wake();
}

void HeadlessPageSocket::serve() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> accept_resumes;
    while (true) {
        resume_unread_input();
        const auto now = Clock::now();
        if (accept_resumes && *accept_resumes <= now) accept_resumes.reset();
        // A resting listener is left out (poll ignores a negative descriptor).
        std::vector<pollfd> items{{wake_.read.get(), POLLIN, 0}, {accept_resumes ? -1 : listener_.get(), POLLIN, 0}};
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> overflowed;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            for (auto& [id, connection] : connections_) {
                if (connection->overflowed) {
                    overflowed.push_back(id);
                    continue;
                }
                if (connection->close_after_flush && connection->out.empty()) continue;
                short events = wants_input(*connection) ? POLLIN : 0;
                if (!connection->out.empty()) events |= POLLOUT;
                // Neither read nor written: not polled at all, so that a hang-up is not reported
                // over and over while the connection waits for room.
                if (events == 0) continue;
                items.push_back({connection->fd.get(), events, 0});
                ids.push_back(id);
            }
            // Connections of a closed window whose last lines went out.
            std::erase_if(connections_,
                          [](const auto& item) { return item.second->close_after_flush && item.second->out.empty(); });
        }
        for (const std::uint64_t id : overflowed) drop_connection(id);
        int timeout = -1;
        if (accept_resumes) {
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*accept_resumes - now).count());
        }
        if (::poll(items.data(), items.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (items[0].revents != 0) wake_.drain();
        if ((items[1].revents & POLLIN) && !accept_waiting()) accept_resumes = Clock::now() + accept_backoff;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const short revents = items[i + 2].revents;
            if (revents == 0) continue;
            if (!service_connection(ids[i], revents)) drop_connection(ids[i]);
        }
    }
    flush_before_closing();
    std::lock_guard lock(mutex_);
    connections_.clear();
}

// Accepts every waiting connection. False when accepting failed for another reason than there
// being none left (the listener then rests for a while).
bool HeadlessPageSocket::accept_waiting() {
    while (true) {
        posix::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (!posix::peer_is_same_user(client.get())) continue;
        auto connection = std::make_unique<Connection>();
        connection->id = next_connection_id_++;
        connection->fd = std::move(client);
        std::lock_guard lock(mutex_);
        connections_.emplace(connection->id, std::move(connection));
    }
}

// Whether to read more of a connection: not while its lines wait to be handled or its output
// waits for it to read. mutex_ held.
bool HeadlessPageSocket::wants_input(const Connection& connection) const {
    return !connection.close_after_flush && connection.unread.empty() &&
           connection.queued_lines < limits_.queued_lines && connection.out.size() < limits_.output_pause;
}

// Splits what waited for room in the queue, for the connections that have room again.
void HeadlessPageSocket::resume_unread_input() {
    std::vector<Connection*> waiting;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, connection] : connections_) {
            if (!connection->unread.empty() && connection->queued_lines < limits_.queued_lines) {
                waiting.push_back(connection.get());
            }
        }
    }
    // Only this thread removes connections, so the pointers stay valid here.
    for (Connection* connection : waiting) {
        const std::string data = std::exchange(connection->unread, {});
        take_input(*connection, data);
    }
}

// What was answered before the end (the answer to "process|exit") still goes out, within a
// short limit so that a page that does not read cannot hold the exit up.
void HeadlessPageSocket::flush_before_closing() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) {
        while (!connection->out.empty() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t sent =
                ::send(connection->fd.get(), connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                connection->out.erase(0, static_cast<std::size_t>(sent));
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd item{connection->fd.get(), POLLOUT, 0};
                (void)::poll(&item, 1, 50);
            } else {
                break;
            }
        }
    }
}

// False when the connection is to be dropped.
bool HeadlessPageSocket::service_connection(std::uint64_t id, short revents) {
    Connection* connection = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(id);
        if (it == connections_.end()) return true;
        connection = it->second.get();
    }
    // Only this thread removes connections, so the pointer stays valid here.
    if (revents & POLLOUT) {
        std::lock_guard lock(mutex_);
        while (!connection->out.empty()) {
            const ssize_t sent =
                ::send(connection->fd.get(), connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) break;
                return false;
            }
            connection->out.erase(0, static_cast<std::size_t>(sent));
        }
    }
    bool reading = false;
    {
        std::lock_guard lock(mutex_);
        reading = wants_input(*connection);
    }
    if (reading && (revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[64 * 1024];
        const ssize_t got = ::recv(connection->fd.get(), buffer, sizeof(buffer), 0);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        take_input(*connection, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    return true;
}

void HeadlessPageSocket::take_input(Connection& connection, std::string_view data) {
    while (!data.empty()) {
        {
            std::lock_guard lock(mutex_);
            if (connection.queued_lines >= limits_.queued_lines) {
                // The rest waits, unsplit, until enough of the queue has been handled.
                connection.unread.assign(data);
                return;
            }
        }
        const std::size_t newline = data.find('\n');
        const std::string_view piece = data.substr(0, newline);
        // Counted as the bytes come: a line over the limit is never held whole, wherever its
        // bytes and its end fall among the reads.
        if (!connection.discarding && piece.size() > limits_.line_bytes - connection.in.size()) {
            connection.in.clear();
            connection.discarding = true;
            send(connection.id, R"({"error":"message too long"})");
        }
        if (!connection.discarding) connection.in.append(piece);
        if (newline == std::string_view::npos) return;
        data.remove_prefix(newline + 1);
        if (connection.discarding) {
            connection.discarding = false;
            continue;
        }
        std::string line = std::move(connection.in);
        connection.in.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        {
            std::lock_guard lock(mutex_);
            ++connection.queued_lines;
        }
        handlers_.line(connection.id, std::move(line));
    }
}

void HeadlessPageSocket::drop_connection(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        connections_.erase(id);
    }
    handlers_.closed(id);
}

}  // namespace quorvane::shell::headless
