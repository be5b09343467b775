// The headless shell's page socket: a Unix domain socket whose clients speak JSON lines, served by
// the thread "headless-io". Lines in go to a handler; lines out are queued per connection.
#pragma once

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

class PageSocket {
  public:
    struct Handlers {
        // A complete, non-blank line of a connection (without its line end). I/O thread.
        std::function<void(std::uint64_t connection, std::string line)> line;
        // The connection is gone (closed by the peer or dropped). I/O thread.
        std::function<void(std::uint64_t connection)> closed;
    };

    PageSocket() = default;
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;
    ~PageSocket() { stop(); }

    // Listens at `path` and starts the I/O thread.
    [[nodiscard]] Result<void> start(const std::filesystem::path& path, Handlers handlers);
    // Flushes what is queued (briefly), joins the I/O thread and removes the socket file. Idempotent.
    void stop();

    // Queues `text` and a line end for the connection; nothing when it is gone. Any thread.
    void send(std::uint64_t connection, std::string_view text);
    // Closes each connection once its queued lines went out. Any thread.
    void close_after_flush(const std::vector<std::uint64_t>& connections);

  private:
    // A client of the socket, as the I/O thread sees it.
    struct Connection {
        std::uint64_t id = 0;
        posix::Fd fd;
        std::string in;
        bool discarding = false;  // skipping the rest of an over-long line
        std::string out;          // guarded by mutex_
        bool close_after_flush = false;
    };

    void serve();
    void flush_before_closing();
    bool service_connection(std::uint64_t id, short revents);
    void take_input(Connection& connection, std::string_view data);
    void drop_connection(std::uint64_t id);

    Handlers handlers_;
    std::filesystem::path path_;
    posix::Fd listener_;
    posix::WakePipe wake_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    bool stopping_ = false;
    std::optional<support::threads::JoinHandle<void>> io_thread_;
};

}  // namespace quorvane::shell::headless
