/*
 * Appends ".tmp" to the full name, so a/b.json gives a/b.json.tmp in the same folder.
 */
#include "commands/durable_file.h"

namespace quorvane::commands {

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

}  // namespace quorvane::commands
