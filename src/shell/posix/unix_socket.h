// Unix domain sockets for the shell's local channels (single instance, headless page protocol).
// POSIX only: used by shell/posix and the headless backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvane::shell::posix {

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

  private:
    int fd_ = -1;
};

// The user's runtime folder: $XDG_RUNTIME_DIR when set to an absolute path, else
// /tmp/<identifier>-<uid>, created with mode 0700 and refused unless it is a real folder of ours
// that nobody else can enter.
[[nodiscard]] Result<std::filesystem::path> runtime_dir(std::string_view identifier);

// A listening socket at `path`. A socket file there whose listener is gone is replaced; one with
// a live listener is an error (the path is in use).
[[nodiscard]] Result<Fd> listen_unix(const std::filesystem::path& path);
[[nodiscard]] Result<Fd> connect_unix(const std::filesystem::path& path);

// Whether the process at the other end runs as our user.
[[nodiscard]] bool peer_is_same_user(int fd);

// Blocking helpers with a time limit for short exchanges.
[[nodiscard]] Result<void> write_all(int fd, std::string_view data, std::chrono::milliseconds timeout);
// One line (without its "\n"), at most `max_bytes`; a longer one is refused once `max_bytes` + 1
// bytes without a line end have come, and nothing after a line end is taken.
[[nodiscard]] Result<std::string> read_line(int fd, std::size_t max_bytes, std::chrono::milliseconds timeout);

// "call failed: <strerror>" for the current errno.
[[nodiscard]] Error os_error(std::string_view call);

// A pipe whose read end wakes poll() loops.
struct WakePipe {
    Fd read;
    Fd write;
    [[nodiscard]] static Result<WakePipe> create();
    void wake() const;
    void drain() const;
};

}  // namespace quorvane::shell::posix
