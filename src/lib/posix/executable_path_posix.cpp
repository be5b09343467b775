/*
 * Reads the target of the /proc/self/exe link, through the error_code overload so that failure
 * gives nullopt instead of an exception.
 */
#include <filesystem>
#include <system_error>

#include "lib/executable_path.h"
#include "support/text.h"

namespace quorvane::lib {

std::optional<std::string> executable_path_text() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return support::text::utf8_lossy(path.native());
}

}  // namespace quorvane::lib
