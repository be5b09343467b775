#include "support/private_folder.h"

#include <system_error>

#include <fmt/format.h>

namespace quorvane::support {

std::expected<std::filesystem::path, std::string> private_temporary_folder(std::string_view name) {
    // GetTempPathW: the user's own temporary folder, whose access list admits only that user (and
    // the system's administrators); a folder made in it inherits that list.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(fmt::format("no temporary folder: {}", error.message()));
    const std::filesystem::path folder = base / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("could not make {}: {}", name, error.message()));
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        return std::unexpected(fmt::format("{} in the temporary folder is not a folder", name));
    return folder;
}

}  // namespace quorvane::support
