/*
 * Finds the file at the end of a chain of symbolic links, and names the temporary file that goes
 * beside a target.
 */
#include "support/durable_file.h"

namespace quorvane::support {

std::filesystem::path link_target_of(const std::filesystem::path& path) {
    // The kernel's own limit on links followed in one lookup.
    constexpr int max_links = 40;
    std::filesystem::path current = path;
    for (int i = 0; i < max_links; ++i) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
        std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) return current;
        // A relative target counts from the link's folder: /a/x pointing to b/y gives /a/b/y.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

}  // namespace quorvane::support
