/*
 * Listens on a loopback TCP socket and turns each accepted connection into a numbered stream of
 * text lines. One detached thread accepts; a further one per connection reads, cuts the bytes at
 * newlines and passes the lines, and at last the end, to the owner's callbacks through the post
 * function. Sending and closing look a connection up by number and work on a shared record, so
 * they can run on other threads while the reader still uses it. The map and each connection's
 * writing side have separate mutexes, taken one after the other and not nested.
 */
#include "stand_ins/webview2_page_port.h"

#include <fmt/format.h>

#include <thread>

#include "stand_ins/stand_in_log.h"

namespace quorvane::stand_in::webview2 {

namespace {

// A page that sends more than this on one line is not a page of ours.
constexpr std::size_t max_line = 64u << 20;

}  // namespace

std::expected<PagePort*, std::string> PagePort::open(Events events, Post post) {
    WSADATA data;
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0)
        return std::unexpected(fmt::format("WSAStartup failed: {}", started));
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return std::unexpected(fmt::format("socket failed: {}", ::WSAGetLastError()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port in the address is still zero, so bind lets the system pick a free one. getsockname
    // then writes the chosen port into the same structure, from which it is read below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener, 16) != 0) {
        // Read before closesocket, which may change the last error.
        const int error = ::WSAGetLastError();
        ::closesocket(listener);
        return std::unexpected(fmt::format("listening on 127.0.0.1 failed: {}", error));
    }
    auto* port = new PagePort(listener, ntohs(address.sin_port), std::move(events), std::move(post));
    std::thread([port] { port->accept_loop(); }).detach();
    return port;
}

PagePort::PagePort(SOCKET listener, int port, Events events, Post post)
    : listener_(listener), port_(port), events_(std::move(events)), post_(std::move(post)) {}

void PagePort::accept_loop() {
    for (;;) {
        const SOCKET socket = ::accept(listener_, nullptr, nullptr);
        if (socket == INVALID_SOCKET) {
            log(fmt::format("page port: accept failed ({}); no more pages connect", ::WSAGetLastError()));
            return;
        }
        const BOOL no_delay = TRUE;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        ConnectionId id = 0;
        {
            std::lock_guard lock(mutex_);
            // Numbers start at 1 and are not reused, so a late send or close for an ended
            // connection finds nothing instead of reaching a newer one.
            id = ++last_;
            connections_[id] = connection;
        }
        std::thread([this, id, connection] { read_loop(id, connection); }).detach();
    }
}

void PagePort::read_loop(ConnectionId id, std::shared_ptr<Connection> connection) {
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
        const int n = ::recv(connection->socket, buffer, sizeof buffer, 0);
        // Zero means the peer ended its side, a negative value a failure. Either way an unfinished
        // last line is dropped.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            post_([this, id, line = std::move(line)]() mutable { events_.line(id, std::move(line)); });
        }
        // Keeps what follows the last newline: after "ab\ncd" the line "ab" has been posted and
        // "cd" waits for the next recv.
        pending.erase(0, start);
        if (pending.size() > max_line) {
            log(fmt::format("page port: connection {} sent a line of more than {} bytes; closed", id, max_line));
            break;
        }
    }
    {
        // Closing under the writing lock keeps send and close from using a socket handle that is
        // already closed and that the system may have given out again.
        std::lock_guard writing(connection->writing);
        connection->open = false;
        ::closesocket(connection->socket);
    }
    {
        std::lock_guard lock(mutex_);
        connections_.erase(id);
    }
    // Posted by the same thread after the connection's lines, so with an ordered queue the end
    // arrives last.
    post_([this, id] { events_.closed(id); });
}

std::shared_ptr<PagePort::Connection> PagePort::find(ConnectionId id) {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second;
}

void PagePort::send(ConnectionId id, std::string_view line) {
    const auto connection = find(id);
    if (!connection) return;
    std::string text(line);
    text += '\n';
    std::lock_guard writing(connection->writing);
    if (!connection->open) return;
    // One call may take just part of the text, so the loop goes on from the first unsent byte.
    for (std::size_t sent = 0; sent < text.size();) {
        const int n = ::send(connection->socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0) {
            connection->open = false;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void PagePort::close(ConnectionId id) {
    const auto connection = find(id);
    if (!connection) return;
    std::lock_guard writing(connection->writing);
    if (!connection->open) return;
    connection->open = false;
    // The peer reads what was sent, then the end; the reader thread sees it too and lets go.
    ::shutdown(connection->socket, SD_BOTH);
}

}  // namespace quorvane::stand_in::webview2
