#include "support/private_folder.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quorvane::support {

std::expected<std::filesystem::path, std::string> private_temporary_folder(std::string_view name) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(fmt::format("no temporary folder: {}", error.message()));
    const uid_t user = ::geteuid();
    const std::filesystem::path folder = base / fmt::format("{}-{}", name, user);

    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("mkdir({}) failed: {}", folder.string(), std::strerror(errno)));
    // Another user may have made it first, or put a link there: what is there must be a folder of
    // this user's, not a link.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(fmt::format("lstat({}) failed: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != user)
        return std::unexpected(fmt::format("{} is not a folder of this user's own", folder.string()));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("chmod({}) failed: {}", folder.string(), std::strerror(errno)));
    return folder;
}

}  // namespace quorvane::support
