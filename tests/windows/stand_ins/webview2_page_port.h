// The pages' side of the WebView2 stand-in: a JSON-lines server on 127.0.0.1, whose connections a
// test opens as the pages of the web views (docs/page-protocol.md, "The WebView2 stand-in"). Each
// connection has a reader thread; what it reads is handed to the UI thread through `post`, and
// lines go out from any thread.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::stand_in::webview2 {

using ConnectionId = std::uint64_t;

class PagePort {
  public:
    // What a connection brings; called on the UI thread.
    struct Events {
        std::function<void(ConnectionId, std::string line)> line;
        std::function<void(ConnectionId)> closed;
    };
    using Post = std::function<void(std::function<void()>)>;

    // Listens on a free loopback port. The port lives as long as the process (its threads block in
    // accept and recv), so it is never deleted.
    [[nodiscard]] static std::expected<PagePort*, std::string> open(Events events, Post post);

    [[nodiscard]] int port() const { return port_; }

    // Any thread: one line (a newline is added). A connection that is gone takes nothing.
    void send(ConnectionId connection, std::string_view line);
    // Any thread: ends the connection once what was sent has gone out.
    void close(ConnectionId connection);

  private:
    struct Connection {
        SOCKET socket = INVALID_SOCKET;
        std::mutex writing;
        bool open = true;
    };

    PagePort(SOCKET listener, int port, Events events, Post post);
    ~PagePort() = default;
    void accept_loop();
    void read_loop(ConnectionId id, std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> find(ConnectionId id);

    SOCKET listener_;
    int port_;
    Events events_;
    Post post_;
    std::mutex mutex_;
    std::map<ConnectionId, std::shared_ptr<Connection>> connections_;
    ConnectionId last_ = 0;
};

}  // namespace quorvane::stand_in::webview2
