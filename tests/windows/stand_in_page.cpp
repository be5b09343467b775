/*
 * Plays a page over a loopback socket that carries one JSON value per line. A reader thread splits
 * the incoming bytes into lines and sorts them into queues by kind, while the calling thread sends
 * requests and waits until its answer turns up in one of them. The queues and the
 * end-of-connection flag share one mutex and one condition variable. `connect` has to come first,
 * as it starts Winsock and the reader; `open` adds the hello on top of it. Destroying the page
 * ends the connection and joins the reader.
 */
#include "stand_in_page.h"

#include <winsock2.h>

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quorvane::test {

using Json = support::json::Value;

// Lives on the heap at a fixed address, because the reader thread keeps a raw pointer to it while
// the StandInPage that owns it may be moved.
struct StandInPage::Impl {
    SOCKET socket = INVALID_SOCKET;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Json> answers;
    std::deque<Json> events;
    std::deque<Json> stand_in_answers;
    std::deque<Json> messages;
    bool ended = false;
    std::uint64_t next_id = 1;

    // The order matters: shutdown makes the reader's blocked recv return, join waits until the
    // thread has left this object, and just then is the socket closed. After a failed connect
    // there is no thread, so the join is skipped.
    ~Impl() {
        if (socket != INVALID_SOCKET) ::shutdown(socket, SD_BOTH);
        if (reader.joinable()) reader.join();
        if (socket != INVALID_SOCKET) ::closesocket(socket);
        ::WSACleanup();
    }

    void read() {
        // Holds what has arrived of a line not yet ended. If one recv brings `{"id":1}`, a line
        // end and `{"ev`, the first part is taken and `{"ev` waits here for the rest.
        std::string pending;
        char buffer[64 * 1024];
        for (;;) {
            const int n = ::recv(socket, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value an error; both end the connection for
            // the waiting callers.
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                take(Json::parse(pending.substr(start, end - start), nullptr, false));
            pending.erase(0, start);
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }

    void take(Json line) {
        std::lock_guard lock(mutex);
        if (line.is_object() && line.contains("stand_in")) {
            stand_in_answers.push_back(std::move(line));
        } else if (line.is_object() && line.contains("id") && line["id"].is_number_unsigned()) {
            // Read out before the line is moved into the map under it.
            const auto id = line["id"].get<std::uint64_t>();
            answers[id] = std::move(line);
        } else if (line.is_object() && line.contains("event")) {
            events.push_back(std::move(line));
        } else {
            messages.push_back(std::move(line));
        }
        // Wakes all waiters, since they may look for different things and the one woken alone
        // might not be the one served.
        changed.notify_all();
    }

    // One send may accept only part of the text, so the loop goes on from where it stopped. A
    // failure is not reported here; a caller that waits for an answer sees it as a closed
    // connection or a timeout.
    void send(std::string text) {
        text += '\n';
        for (std::size_t sent = 0; sent < text.size();) {
            const int n = ::send(socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Waits for `take` to find something in the queues; its result, or none after the timeout.
    template <class Take>
    auto wait(std::chrono::milliseconds timeout, Take take_one) -> decltype(take_one()) {
        // `take_one` runs with the lock held, so it may change the queues but must not lock the
        // mutex itself.
        std::unique_lock lock(mutex);
        // Fixed once, so that unrelated lines waking the thread do not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Looked at before `ended`, so that lines received before the connection closed can
            // still be taken.
            if (auto found = take_one()) return found;
            if (ended) return {};
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return take_one();
        }
    }
};

StandInPage::StandInPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete; the header knows it just by name and unique_ptr could
// not delete it there.
StandInPage::StandInPage(StandInPage&&) noexcept = default;
StandInPage& StandInPage::operator=(StandInPage&&) noexcept = default;
StandInPage::~StandInPage() = default;

std::expected<StandInPage, std::string> StandInPage::connect(int port) {
    // Made before anything can fail, so that its destructor undoes the socket and Winsock start on
    // an early return.
    auto impl = std::make_unique<Impl>();
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    impl->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::connect(impl->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("page: cannot connect to 127.0.0.1:" + std::to_string(port));
    impl->reader = std::thread([raw = impl.get()] { raw->read(); });
    return StandInPage(std::move(impl));
}

std::expected<StandInPage, std::string> StandInPage::open(int port, std::string_view window,
                                                          std::chrono::milliseconds timeout) {
    auto page = connect(port);
    if (!page) return page;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    for (;;) {
        page->send_line(Json{{"window", window}}.dump());
        const auto answer = page->next_message(timeout);
        if (!answer) return std::unexpected("page: no answer to the hello " + last);
        // An answer without "ready" means that the window cannot be joined yet. It is kept for the
        // error text and the hello is sent again 50 ms later, until the deadline has passed.
        if (answer->contains("ready")) return page;
        last = answer->dump();
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected("page: the hello was refused: " + last);
        std::this_thread::sleep_for(50ms);
    }
}

void StandInPage::send_line(std::string_view line) { impl_->send(std::string(line)); }

std::optional<Json> StandInPage::next_message(std::chrono::milliseconds timeout) {
    return impl_->wait(timeout, [&]() -> std::optional<Json> {
        if (impl_->messages.empty()) return std::nullopt;
        Json line = std::move(impl_->messages.front());
        impl_->messages.pop_front();
        return line;
    });
}

Reply StandInPage::invoke(std::string_view cmd, const Json& args, std::chrono::milliseconds timeout) {
    std::uint64_t id = 0;
    {
        // Locked so that calls from several threads get different ids.
        std::lock_guard lock(impl_->mutex);
        id = impl_->next_id++;
    }
    impl_->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    // Looks for its own id, so answers may arrive in another order than the commands.
    const auto answer = impl_->wait(timeout, [&]() -> std::optional<Json> {
        const auto it = impl_->answers.find(id);
        if (it == impl_->answers.end()) return std::nullopt;
        Json found = std::move(it->second);
        impl_->answers.erase(it);
        return found;
    });
    // The wait gives nothing both on a timeout and on a closed connection; `closed` with no
    // waiting time tells which it was.
    if (!answer) return std::unexpected(Json(closed() ? "page: the connection ended" : "page: no answer in time"));
    if (answer->contains("err")) return std::unexpected(answer->at("err"));
    return answer->value("ok", Json(nullptr));
}

bool StandInPage::listen(std::string_view event) { return invoke("event|listen", {{"event", event}}).has_value(); }

std::optional<Json> StandInPage::next_event(std::string_view event, std::chrono::milliseconds timeout) {
    return impl_->wait(timeout, [&]() -> std::optional<Json> {
        // Takes the oldest event of that name and leaves the others queued in their order for
        // later calls.
        for (auto it = impl_->events.begin(); it != impl_->events.end(); ++it) {
            if ((*it)["event"] != event) continue;
            Json found = std::move(*it);
            impl_->events.erase(it);
            return found;
        }
        return std::nullopt;
    });
}

Reply StandInPage::stand_in(std::string_view command, const Json& args, std::chrono::milliseconds timeout) {
    // Arguments that are not an object are left out. The command is set last and so replaces a
    // "stand_in" among them.
    Json request = args.is_object() ? args : Json::object();
    request["stand_in"] = command;
    impl_->send(request.dump());
    // These answers are matched by arrival and not by id, so one command has to be answered before
    // the next is sent.
    const auto answer = impl_->wait(timeout, [&]() -> std::optional<Json> {
        if (impl_->stand_in_answers.empty()) return std::nullopt;
        Json found = std::move(impl_->stand_in_answers.front());
        impl_->stand_in_answers.pop_front();
        return found;
    });
    if (!answer) return std::unexpected(Json("page: no answer from the stand-in"));
    if (answer->contains("err")) return std::unexpected(answer->at("err"));
    return answer->value("ok", Json(nullptr));
}

bool StandInPage::closed(std::chrono::milliseconds wait) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, wait, [&] { return impl_->ended; });
}

}  // namespace quorvane::test
