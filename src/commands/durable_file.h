#pragma once

// Replacing a small file so that a crash, a full disk or a failed write never leaves it half
// written: the new content goes to a temporary file beside it, is flushed to the disk, and then
// takes the old file's place in one rename.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::commands {

// The temporary file that `replace_file_durably` writes before the rename: `path` with ".tmp".
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Writes `contents` to `path`, replacing what was there. On failure the previous file is left as
// it was and the error names the failed call and the system's message.
[[nodiscard]] std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                                    std::string_view contents);

}  // namespace quorvane::commands
