// A test's side of a page of the WebView2 stand-in: a connection to its port that says hello as a
// window, sends the page's commands and waits for their answers, collects events, and sends the
// stand-in's own commands (docs/page-protocol.md, "The WebView2 stand-in").
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quorvane::test {

using namespace std::chrono_literals;

// The answer to one command: its "ok" value, or its "err" value as the error.
using Reply = std::expected<support::json::Value, support::json::Value>;

class StandInPage {
  public:
    // Connects to 127.0.0.1:`port` and says hello as `window`, again while the window has no page
    // yet, until `timeout`.
    [[nodiscard]] static std::expected<StandInPage, std::string> open(int port, std::string_view window,
                                                                      std::chrono::milliseconds timeout = 20s);
    // Connects without a hello.
    [[nodiscard]] static std::expected<StandInPage, std::string> connect(int port);

    StandInPage(StandInPage&&) noexcept;
    StandInPage& operator=(StandInPage&&) noexcept;
    ~StandInPage();

    // Sends {"id", "cmd", "args"} as the page would post it and waits for the answer with that id.
    // A timeout or a closed connection answers an error text starting with "page:".
    Reply invoke(std::string_view cmd, const support::json::Value& args = support::json::Value::object(),
                 std::chrono::milliseconds timeout = 20s);
    // invoke("event|listen", {"event": name}); true when the shell accepted.
    bool listen(std::string_view event);
    // The next event of that name not yet taken; none after the timeout.
    std::optional<support::json::Value> next_event(std::string_view event, std::chrono::milliseconds timeout = 10s);

    // A command to the stand-in itself: {"stand_in": command, ...args}.
    Reply stand_in(std::string_view command, const support::json::Value& args = support::json::Value::object(),
                   std::chrono::milliseconds timeout = 20s);

    // Raw lines: one line as it is, and the next line that is no answer, event or stand-in answer.
    void send_line(std::string_view line);
    std::optional<support::json::Value> next_message(std::chrono::milliseconds timeout = 10s);

    // Whether the other side ended the connection (within `wait`).
    bool closed(std::chrono::milliseconds wait = 0ms);

  private:
    struct Impl;
    explicit StandInPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::test
