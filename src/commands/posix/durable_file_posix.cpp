/*
 * Writes the temporary file, flushes it, renames it over the target and then flushes the folder.
 * Each failure before the rename succeeds removes the temporary file and returns the system's
 * message.
 */
#include "commands/durable_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quorvane::commands {

namespace {

std::string os_error(std::string_view call, const std::filesystem::path& path, int error) {
    return fmt::format("{}({}) failed: {}", call, path.string(), std::strerror(error));
}

// Best effort: makes the rename itself survive a power loss on file systems that need it.
void sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                      std::string_view contents) {
    const std::filesystem::path temporary = temporary_path_for(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error("open", temporary, errno));

    auto discard = [&](std::string_view call) {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(call, temporary, error));
    };

    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // A write may take only part: of 10 bytes, 6 written leave 4 to send from data + 6.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return discard("write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Flushed before the rename, so that the final name never refers to content still missing from
    // the disk.
    if (::fsync(fd) != 0) return discard("fsync");
    // Not sent through discard, which would close the descriptor a second time.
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

}  // namespace quorvane::commands
