/*
 * Speaks the page protocol over a Unix socket, one JSON message per line in each direction.
 * Nothing reads in the background: the waiting calls run pump(), which takes whatever has arrived
 * and sorts it into replies, events and other messages, then each call picks its own from those
 * queues. A message that arrives while something else is awaited is therefore kept for a later
 * call. The queues have no lock, so one client belongs to one thread at a time.
 */
#include "kit/page_client.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "kit/wait.h"

namespace quorvane::test {

namespace {

using Clock = std::chrono::steady_clock;

std::expected<int, std::string> connect_once(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path must leave room for its terminating zero, hence >= and not >.
    if (path.size() >= sizeof(address.sun_path)) return std::unexpected("page client: socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("page client: socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // The text is taken before close(), which may change errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected("page client: connect " + path + ": " + error);
    }
    return fd;
}

}  // namespace

// The connection and what has been received but not yet taken. Replies are keyed by command id,
// while events and others keep their order of arrival. The buffer holds the start of a line whose
// newline has not come yet.
struct PageClient::Impl {
    int fd = -1;
    std::string buffer;
    bool eof = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, support::json::Value> replies;
    std::deque<support::json::Value> events;
    std::deque<support::json::Value> others;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    void write_line(std::string_view line) {
        std::string data(line);
        data += '\n';
        std::string_view rest = data;
        while (!rest.empty()) {
            // send() may take part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
            // turns a closed peer into an error return; otherwise SIGPIPE would end the test
            // process.
            const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Reads what arrives until `deadline`, sorting lines into replies, events and others; stops
    // early once `done` holds.
    template <class Done>
    bool pump(Clock::time_point deadline, Done done) {
        // The condition is tested before the deadline and before eof, so a message already queued
        // is found even with a zero timeout or after the connection has closed.
        while (!done()) {
            if (eof) return false;
            // Clamped at zero because a negative timeout would make poll() wait without limit.
            const auto left = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd item{fd, POLLIN, 0};
            const int ready = ::poll(&item, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return false;
            // Gives up only when a poll without waiting finds nothing, so data already in the
            // socket is still read after the deadline has passed.
            if (ready == 0 && left == 0) return false;
            if (ready <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                eof = true;
                // Asked once more because closed() waits for eof itself, which has just become
                // true.
                return done();
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t newline;
            // One read can bring several lines or part of one: after "a\nb" the line "a" is
            // handled and "b" waits in the buffer for its newline.
            while ((newline = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                auto message = support::json::Value::parse(line, nullptr, false);
                if (message.is_discarded()) {
                    // Kept as a message with the raw line, so a protocol test can see it through
                    // next_message().
                    others.push_back(support::json::Value{{"unparsable", line}});
                } else if (message.is_object() && message.contains("id") &&
                           (message.contains("ok") || message.contains("err"))) {
                    const auto id = message["id"].get<std::uint64_t>();
                    replies[id] = std::move(message);
                } else if (message.is_object() && message.contains("event")) {
                    events.push_back(std::move(message));
                } else {
                    others.push_back(std::move(message));
                }
            }
        }
        return true;
    }
};

PageClient::PageClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, since destroying the
// unique_ptr needs its definition.
PageClient::PageClient(PageClient&&) noexcept = default;
PageClient& PageClient::operator=(PageClient&&) noexcept = default;
PageClient::~PageClient() = default;

std::expected<PageClient, std::string> PageClient::connect(const std::filesystem::path& socket,
                                                           std::chrono::milliseconds timeout) {
    // The program may still be starting: its socket appears a moment later.
    std::expected<int, std::string> fd = std::unexpected(std::string("page client: not connected"));
    (void)eventually([&] { return (fd = connect_once(socket)).has_value(); }, timeout);
    // Each attempt overwrites the result, so this is the error of the last one.
    if (!fd) return std::unexpected(fd.error());
    auto impl = std::make_unique<Impl>();
    // From here Impl owns the descriptor and closes it when the client goes.
    impl->fd = *fd;
    return PageClient(std::move(impl));
}

std::expected<PageClient, std::string> PageClient::open(const std::filesystem::path& socket, std::string_view window,
                                                        std::chrono::milliseconds timeout) {
    auto client = connect(socket, timeout);
    if (!client) return client;
    // The timeout applies to each step separately, so the whole call can take up to about twice as
    // long. After a refused hello the client is destroyed on return, which closes the connection.
    if (auto greeted = client->hello(window, timeout); !greeted) return std::unexpected(greeted.error());
    return client;
}

std::expected<void, std::string> PageClient::hello(std::string_view window, std::chrono::milliseconds timeout) {
    impl_->write_line(support::json::Value{{"window", window}}.dump());
    // The answer has no command id and no event name, so pump() files it with the other messages.
    auto answer = next_message(timeout);
    if (!answer) return std::unexpected(std::string("page client: no answer to the hello"));
    if (answer->contains("ready")) return {};
    if (answer->contains("error")) return std::unexpected((*answer)["error"].get<std::string>());
    return std::unexpected("page client: unexpected answer to the hello: " + answer->dump());
}

std::uint64_t PageClient::send(std::string_view cmd, const support::json::Value& args) {
    // Ids count up from 1 within a connection, which keeps the keys of the reply map distinct.
    const std::uint64_t id = impl_->next_id++;
    impl_->write_line(support::json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
}

Reply PageClient::wait_reply(std::uint64_t id, std::chrono::milliseconds timeout) {
    // Replies may come in a different order than the commands: while 1 is awaited, the reply to 2
    // is stored and a later wait for 2 finds it at once.
    impl_->pump(Clock::now() + timeout, [&] { return impl_->replies.contains(id); });
    const auto it = impl_->replies.find(id);
    if (it == impl_->replies.end()) {
        return std::unexpected(support::json::Value(impl_->eof ? "page client: connection closed before the reply"
                                                               : "page client: no reply in time"));
    }
    support::json::Value reply = std::move(it->second);
    impl_->replies.erase(it);
    if (reply.contains("ok")) return reply["ok"];
    // pump() stores a reply only if it has "ok" or "err", so without the first the second is
    // there.
    return std::unexpected(reply["err"]);
}

Reply PageClient::invoke(std::string_view cmd, const support::json::Value& args, std::chrono::milliseconds timeout) {
    return wait_reply(send(cmd, args), timeout);
}

bool PageClient::listen(std::string_view event, std::chrono::milliseconds timeout) {
    return invoke("event|listen", {{"event", event}}, timeout).has_value();
}

std::optional<support::json::Value> PageClient::next_event(std::string_view event, std::chrono::milliseconds timeout) {
    auto find = [&]() {
        return std::find_if(impl_->events.begin(), impl_->events.end(),
                            [&](const support::json::Value& e) { return event.empty() || e["event"] == event; });
    };
    impl_->pump(Clock::now() + timeout, [&] { return find() != impl_->events.end(); });
    // Searched again because pump() may have added to the deque, which invalidates earlier
    // iterators.
    const auto it = find();
    if (it == impl_->events.end()) return std::nullopt;
    support::json::Value found = std::move(*it);
    impl_->events.erase(it);
    return found;
}

std::vector<support::json::Value> PageClient::take_events() {
    // A deadline of now and a condition that does not hold make pump() read what has already
    // arrived and return without waiting for more.
    impl_->pump(Clock::now(), [] { return false; });
    std::vector<support::json::Value> out(impl_->events.begin(), impl_->events.end());
    impl_->events.clear();
    return out;
}

void PageClient::send_line(std::string_view line) { impl_->write_line(line); }

std::optional<support::json::Value> PageClient::next_message(std::chrono::milliseconds timeout) {
    impl_->pump(Clock::now() + timeout, [&] { return !impl_->others.empty(); });
    if (impl_->others.empty()) return std::nullopt;
    support::json::Value message = std::move(impl_->others.front());
    impl_->others.pop_front();
    return message;
}

bool PageClient::shell_read_everything(std::chrono::milliseconds timeout) {
    // A Unix socket counts what it sent against the sender until the receiver has taken it.
    bool readable = true;
    const bool taken = eventually(
        [&] {
            int unread = 0;
            readable = ::ioctl(impl_->fd, SIOCOUTQ, &unread) == 0;
            return !readable || unread == 0;
        },
        timeout);
    // A failed ioctl ends the wait early but must not count as everything read.
    return taken && readable;
}

bool PageClient::closed(std::chrono::milliseconds wait) {
    // Lines that arrived before the close are sorted into the queues on the way and can still be
    // taken afterwards.
    impl_->pump(Clock::now() + wait, [&] { return impl_->eof; });
    return impl_->eof;
}

}  // namespace quorvane::test
