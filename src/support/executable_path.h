#pragma once

// The program file this process runs. One implementation per system (posix/, win32/).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::support {

// The running executable's absolute path. After an update has replaced that file, the path names
// the new one. The error names the failed call and the system's message.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// The same as UTF-8 text (invalid units become U+FFFD); none when the system cannot tell.
[[nodiscard]] std::optional<std::string> executable_path_text();

}  // namespace quorvane::support
