#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "support/executable_path.h"
#include "support/text.h"

namespace quorvane::support {

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::unexpected(fmt::format("readlink(/proc/self/exe) failed: {}", error.message()));
    // Once the file has been replaced, the link names the old one " (deleted)"; the path is the new one's.
    constexpr std::string_view replaced = " (deleted)";
    if (std::string text = path.native(); text.ends_with(replaced) && !std::filesystem::exists(path, error)) {
        text.resize(text.size() - replaced.size());
        path = std::move(text);
    }
    return path;
}

std::optional<std::string> executable_path_text() {
    const auto path = executable_path();
    if (!path) return std::nullopt;
    return text::utf8_lossy(path->native());
}

}  // namespace quorvane::support
