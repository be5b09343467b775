#include "support/durable_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quorvane::support {

namespace {

std::string os_error(std::string_view call, const std::filesystem::path& path, int error) {
    return fmt::format("{}({}) failed: {}", call, path.string(), std::strerror(error));
}

// Best effort: makes the rename itself survive a power loss on file systems that need it.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size) {
    // Non-blocking, so that a pipe without a writer cannot hold the caller; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("open", path, errno));
    auto fail = [&](std::string message) {
        ::close(fd);
        return std::unexpected(std::move(message));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error("fstat", path, errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_size)
        return fail(fmt::format("{} is larger than {} bytes", path.string(), max_size));

    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("read", path, errno));
        }
        if (n == 0) break;
        // The file may have grown since fstat.
        if (text.size() + static_cast<std::size_t>(n) > max_size)
            return fail(fmt::format("{} is larger than {} bytes", path.string(), max_size));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& link, std::string_view contents,
                                                      const ReplaceOptions& options) {
    const std::filesystem::path path = link_target_of(link);
    const std::filesystem::path temporary = options.temporary.empty() ? temporary_path_for(path) : options.temporary;
    std::optional<mode_t> mode;
    if (options.permissions) {
        mode = static_cast<mode_t>(*options.permissions) & 07777;
    } else if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    }
    // A leftover of an interrupted write goes first; then the temporary file must be new, so that
    // nothing already at its name (a link, a file open elsewhere) receives the content.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? *mode & 0600 : 0666);
    if (fd < 0) return std::unexpected(os_error("open", temporary, errno));

    auto discard = [&](std::string_view call) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(call, temporary, error));
    };

    // Before any content is written, so that a restricted file is never readable by others (the
    // umask does not apply to fchmod).
    if (mode && ::fchmod(fd, *mode) != 0) return discard("fchmod");

    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return discard("write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) return discard("fsync");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error("close", temporary, error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error("rename", temporary, error));
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace quorvane::support
