#pragma once

// A folder of the program's own for temporary files that hold the user's data, which no other
// user may read: `name` in the system's temporary folder, made when missing. One implementation
// per system (posix/, win32/).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::support {

// POSIX: `name` with the user id appended, in $TMPDIR or /tmp (a folder every user shares), with
// the permission bits 0700; refused when something there is a link, no folder, or another user's.
// Windows: `name` in the user's own temporary folder, which only that user can open.
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_temporary_folder(std::string_view name);

}  // namespace quorvane::support
