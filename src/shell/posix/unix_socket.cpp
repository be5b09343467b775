/*
 * Provides the Unix socket plumbing: a private folder, listening and connecting, timed reads and
 * writes, and a pipe that wakes poll loops. Descriptors are held in Fd from the moment they are
 * made, so an early error return closes them. System call failures go through os_error(), which
 * reads errno and so has to be called before anything else can change it. write_all() and
 * read_line() each fix one deadline at the start and pass it to wait_for() before every transfer,
 * so slow progress does not extend the limit.
 */
#include "shell/posix/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvane::shell::posix {

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Error os_error(std::string_view call) {
    // Saved first, because formatting the message could change errno.
    const int code = errno;
    return Error{ErrorKind::os, fmt::format("{} failed: {} (errno {})", call, std::strerror(code), code)};
}

Result<std::filesystem::path> runtime_dir(std::string_view identifier) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    const uid_t uid = ::getuid();
    const std::filesystem::path dir = fmt::format("/tmp/{}-{}", identifier, uid);
    // An existing folder is fine here, since the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(os_error(fmt::format("mkdir({})", dir.string())));
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link planted under this name fails the S_ISDIR
    // test.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(fmt::format("lstat({})", dir.string())));
    // Any group or other permission bit refuses the folder: 0700 & 077 is 0, but 0750 & 077 leaves
    // 050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
        return fail(ErrorKind::os, fmt::format("runtime folder {} is not a private folder of this user", dir.string()));
    }
    return dir;
}

namespace {

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A length equal to the array size is refused too, because the terminating NUL copied below
    // needs a byte.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return fail(ErrorKind::invalid_argument,
                    fmt::format("socket path {} is longer than {} bytes", text, sizeof(address.sun_path) - 1));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<Fd> new_socket() {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(os_error("socket"));
    return fd;
}

}  // namespace

Result<Fd> connect_unix(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    auto fd = new_socket();
    if (!fd) return fd;
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        return std::unexpected(os_error(fmt::format("connect({})", path.string())));
    }
    return fd;
}

// Binding fails while a file exists at the path, so a stale socket is removed first. A regular
// file or other non-socket is left alone and reported as an error.
Result<Fd> listen_unix(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return fail(ErrorKind::os, fmt::format("{} exists and is not a socket", path.string()));
        }
        // A successful connect proves that someone is listening; the probe connection closes when
        // live goes out of scope.
        if (auto live = connect_unix(path); live) {
            return fail(ErrorKind::os, fmt::format("socket {} is in use by another process", path.string()));
        }
        // Left behind by a process that is gone: take it over.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(os_error(fmt::format("unlink({})", path.string())));
        }
    }
    auto fd = new_socket();
    if (!fd) return fd;
    // The socket file takes its mode from the umask, so 077 keeps group and others out from the
    // moment it appears. The mask belongs to the whole process, so it is put back before the
    // result of bind is examined.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(os_error(fmt::format("bind({})", path.string())));
    // As deep as the system allows: a burst of connects must not be refused.
    if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(os_error(fmt::format("listen({})", path.string())));
    return fd;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // If the credentials cannot be read, the peer counts as a different user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

namespace {

// Waits until poll reports something on fd or the deadline passes. Errors and hang-ups also count
// as ready, leaving the following send or recv to report them.
Result<void> wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Milliseconds are truncated, so less than one remaining counts as timed out and poll
        // never gets a negative timeout, which would wait forever.
        if (left.count() <= 0) return fail(ErrorKind::os, "timed out");
        pollfd item{fd, events, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return std::unexpected(os_error("poll"));
    }
}

}  // namespace

Result<void> write_all(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
        if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) return ready;
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error("send"));
        }
        // send may take only part of the data; the rest goes out in the next round.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<std::string> read_line(int fd, std::size_t max_bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    char buffer[4096];
    while (true) {
        if (auto ready = wait_for(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
        // Read only up to the newline so nothing after it is lost to a later reader, and no more
        // than the line may still hold and its newline: a longer line is refused as it comes.
        const std::size_t room = max_bytes - line.size();
        // Peeking leaves the bytes queued until the newline has been located. With max_bytes 64
        // and an empty line, up to 65 bytes are viewed: 64 characters and a newline pass, 65
        // characters without one are refused.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), room + 1), MSG_PEEK);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error("recv"));
        }
        if (got == 0) return fail(ErrorKind::os, "connection closed before a full line");
        const void* newline = std::memchr(buffer, '\n', static_cast<std::size_t>(got));
        if (!newline && static_cast<std::size_t>(got) > room) return fail(ErrorKind::invalid_argument, "line too long");
        // The newline is consumed with its line: for "ok\n" it sits at index 2, so 3 bytes are
        // taken and pop_back() drops the last.
        const std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1
                                         : static_cast<std::size_t>(got);
        const ssize_t consumed = ::recv(fd, buffer, take, 0);
        if (consumed < 0) return std::unexpected(os_error("recv"));
        line.append(buffer, static_cast<std::size_t>(consumed));
        if (newline) {
            line.pop_back();
            return line;
        }
    }
}

Result<WakePipe> WakePipe::create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error("pipe2"));
    WakePipe pipe;
    pipe.read = Fd(fds[0]);
    pipe.write = Fd(fds[1]);
    return pipe;
}

void WakePipe::wake() const {
    const char byte = 1;
    // A full pipe makes this write fail, which is harmless because the unread bytes already keep
    // the read end ready.
    [[maybe_unused]] const ssize_t ignored = ::write(write.get(), &byte, 1);
}

void WakePipe::drain() const {
    char buffer[256];
    // Ends when the non-blocking read finds the pipe empty; a blocking read end would hang here.
    while (::read(read.get(), buffer, sizeof(buffer)) > 0) {}
}

}  // namespace quorvane::shell::posix
