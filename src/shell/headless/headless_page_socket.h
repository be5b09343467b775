// The headless shell's page socket: a Unix domain socket whose clients speak JSON lines, served by
// the thread "headless-io". Lines in go to a handler; lines out are queued per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/posix/unix_socket.h"
#include "support/threads.h"

namespace quorvane::shell::headless {

// What one connection may hold. A connection is read no further while `queued_lines` of its lines
// wait to be handled, or while `output_pause` bytes of its output wait for it to read; one whose
// unread output reaches `output_limit` (it stopped reading altogether) is dropped. A line longer
// than `line_bytes` is dropped as its bytes come, up to its end.
struct PageLimits {
    std::size_t line_bytes = 8u << 20;
    std::size_t queued_lines = 256;
    std::size_t output_pause = 4u << 20;
    std::size_t output_limit = 64u << 20;
};

class HeadlessPageSocket {
  public:
    struct Handlers {
        // A complete, non-blank line of a connection (without its line end). I/O thread. The
        // receiver calls line_handled() once it has dealt with the line.
        std::function<void(std::uint64_t connection, std::string line)> line;
        // The connection is gone (closed by the peer or dropped). I/O thread.
        std::function<void(std::uint64_t connection)> closed;
    };

    HeadlessPageSocket() = default;
    HeadlessPageSocket(const HeadlessPageSocket&) = delete;
    HeadlessPageSocket& operator=(const HeadlessPageSocket&) = delete;
    ~HeadlessPageSocket() { stop(); }

    // Listens at `path` and starts the I/O thread.
    [[nodiscard]] Result<void> start(const std::filesystem::path& path, Handlers handlers, PageLimits limits = {});
    // Flushes what is queued (briefly), joins the I/O thread and removes the socket file. Idempotent.
    void stop();

    // Queues `text` and a line end for the connection; nothing when it is gone. Any thread.
    void send(std::uint64_t connection, std::string_view text);
    // Closes each connection once its queued lines went out. Any thread.
    void close_after_flush(const std::vector<std::uint64_t>& connections);
    // One line of the connection handed to Handlers::line has been dealt with. Any thread.
    void line_handled(std::uint64_t connection);

  private:
    // A client of the socket, as the I/O thread sees it.
    struct Connection {
        std::uint64_t id = 0;
        posix::Fd fd;
        std::string in;
        bool discarding = false;  // skipping the rest of an over-long line
        std::string unread;       // received, not yet split: waits for room in the queue
        // Guarded by mutex_:
        std::string out;
        std::size_t queued_lines = 0;  // handed to Handlers::line, not yet handled
        bool close_after_flush = false;
        bool overflowed = false;  // its unread output reached the limit: to be dropped
    };

    void serve();
    bool accept_waiting();
    bool wants_input(const Connection& connection) const;
    void resume_unread_input();
    void flush_before_closing();
    bool service_connection(std::uint64_t id, short revents);
    void take_input(Connection& connection, std::string_view data);
    void drop_connection(std::uint64_t id);

    Handlers handlers_;
    PageLimits limits_;
    std::filesystem::path path_;
    posix::Fd listener_;
    posix::WakePipe wake_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t next_connection_id_ = 1;  // I/O thread only
    bool stopping_ = false;
    std::optional<support::threads::JoinHandle<void>> io_thread_;
};

}  // namespace quorvane::shell::headless
