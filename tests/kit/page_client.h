// A test client of the page protocol (docs/page-protocol.md): connects to the headless shell's
// socket, says hello as a window, sends commands and waits for their replies, collects events.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/wait.h"
#include "support/json.h"

namespace quorvane::test {

using namespace std::chrono_literals;

// The reply to one command: ok holds the "ok" value, or the "err" value as the error.
using Reply = std::expected<support::json::Value, support::json::Value>;

class PageClient {
  public:
    // Connects (retrying until `timeout` while the socket does not exist yet). Without a window,
    // no hello is sent (for tests of the hello itself). Every wait below is for what must come, so
    // each defaults to the kit's patience.
    [[nodiscard]] static std::expected<PageClient, std::string> connect(const std::filesystem::path& socket,
                                                                        std::chrono::milliseconds timeout = patience);
    // connect() then hello(window); the error says what went wrong.
    [[nodiscard]] static std::expected<PageClient, std::string> open(const std::filesystem::path& socket,
                                                                     std::string_view window,
                                                                     std::chrono::milliseconds timeout = patience);

    PageClient(PageClient&&) noexcept;
    PageClient& operator=(PageClient&&) noexcept;
    ~PageClient();

    // Sends {"window": label} and waits for {"ready": ...}; the error is the shell's error text.
    std::expected<void, std::string> hello(std::string_view window, std::chrono::milliseconds timeout = patience);

    // Sends {"id": next, "cmd": cmd, "args": args} and waits for the reply with that id. Events
    // that arrive meanwhile are kept for next_event(). A timeout or a closed connection answers
    // an error string starting with "page client:".
    Reply invoke(std::string_view cmd, const support::json::Value& args = support::json::Value::object(),
                 std::chrono::milliseconds timeout = patience);
    // Sends without waiting; answers the id to wait for with wait_reply().
    std::uint64_t send(std::string_view cmd, const support::json::Value& args = support::json::Value::object());
    Reply wait_reply(std::uint64_t id, std::chrono::milliseconds timeout = patience);

    // invoke("event|listen", {"event": name}); true when the shell accepted.
    bool listen(std::string_view event, std::chrono::milliseconds timeout = patience);

    // The next event (by that name, when given) not yet taken; none after the timeout.
    // Events of other names stay queued.
    std::optional<support::json::Value> next_event(std::string_view event = {},
                                                   std::chrono::milliseconds timeout = patience);
    // Every event received so far and not taken, in order ({"event": ..., "payload": ...}).
    std::vector<support::json::Value> take_events();

    // Raw access for protocol tests: send one line as is (a newline is added), read the next line
    // that is neither a reply kept for a pending invoke nor an event.
    void send_line(std::string_view line);
    std::optional<support::json::Value> next_message(std::chrono::milliseconds timeout = patience);

    // Whether the shell has taken every byte sent so far off the socket (waiting up to `timeout`).
    bool shell_read_everything(std::chrono::milliseconds timeout = patience);

    // Whether the shell closed the connection (its window went away).
    bool closed(std::chrono::milliseconds wait = 0ms);

  private:
    struct Impl;
    explicit PageClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::test
