// The WebView2 stand-in of one process: its UI thread (the thread that created the environment,
// where every handler of the shell is called, from posted tasks), its web views and the page port
// whose connections are their pages. The port's number is written to
// <QUORVANE_STAND_IN_DIR>/<process id>.port once it listens.
//
// On a connection, the first line {"window": "<label>"} opens the page of that window's document
// ({"ready": {"window": "<label>"}}); from then on every line is a text the page posts, and every
// line the shell hands the page through ExecuteScript is sent back. A line {"stand_in": "<name>",
// ...} is a command to the stand-in itself, answered {"stand_in": "<name>", "ok" | "err": ...}
// (docs/page-protocol.md).
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stand_ins/webview2_page_port.h"
#include "support/json.h"

namespace quorvane::stand_in::webview2 {

class WebView;

class StandIn {
  public:
    // The process's stand-in, started by the first call; that call's thread is the UI thread.
    [[nodiscard]] static std::expected<StandIn*, std::string> start();

    // Whether the caller is on the UI thread; when not, `method` is logged as a fault.
    [[nodiscard]] bool on_ui_thread(const char* method) const;
    // Any thread: runs `task` on the UI thread, soon.
    void post(std::function<void()> task);

    // UI thread.
    void add(WebView* view);
    void remove(WebView* view);
    [[nodiscard]] std::uint64_t next_id() { return ++last_view_; }
    void send(ConnectionId connection, const std::string& line) { port_->send(connection, line); }
    // The page of a connection has ended: the connection closes after what was sent.
    void end_connection(ConnectionId connection);

  private:
    StandIn() = default;
    ~StandIn() = default;  // lives as long as the process
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void run_tasks();

    void on_line(ConnectionId connection, std::string line);
    void on_closed(ConnectionId connection);
    void hello(ConnectionId connection, const std::string& label);
    void command(ConnectionId connection, const support::json::Value& request);
    [[nodiscard]] WebView* find(std::uint64_t id) const;

    HWND window_ = nullptr;
    DWORD thread_ = 0;
    PagePort* port_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;

    // UI thread.
    std::vector<WebView*> views_;
    std::uint64_t last_view_ = 0;
    struct Connection {
        std::uint64_t view = 0;  // the web view whose page it is; 0 before the hello
        bool ended = false;      // its page ended: what it sends now is dropped
    };
    std::map<ConnectionId, Connection> connections_;
};

}  // namespace quorvane::stand_in::webview2
