#pragma once

// Reading and replacing a small file. A read never throws or blocks, whatever is at the path. A
// replacement never leaves the file half written after a crash, a full disk or a failed write:
// the new content goes to a temporary file beside it, is flushed to the disk, and then takes the
// old file's place in one rename. One implementation per system (posix/, win32/).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::support {

// The whole content of the regular file at `path` (links followed). Anything else there (a folder,
// a pipe, a device), a file over `max_size` bytes, or a failed open or read is an error naming the
// failed call and the system's message.
[[nodiscard]] std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                                      std::size_t max_size);

// Where a write to `path` lands: the end of its chain of symbolic links (relative links resolved
// from their own folder), or `path` itself when it is no link. Never fails: a broken or looping
// chain gives the last name reached.
[[nodiscard]] std::filesystem::path link_target_of(const std::filesystem::path& path);

// The temporary file that `replace_file_durably` writes before the rename by default: `path` with
// ".tmp".
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path);

struct ReplaceOptions {
    // The new file's permission bits (POSIX only). None: those of the file replaced, or a new
    // file's usual bits (0666 less the umask) when there is none.
    std::optional<std::filesystem::perms> permissions{};
    // The file written before the rename, on the same file system as the target; a leftover there
    // is replaced. Empty: temporary_path_for(the target).
    std::filesystem::path temporary{};
};

// Writes `contents` to `path`, replacing what was there. A symbolic link stays a link: the file it
// leads to is replaced, with its temporary file in that file's folder. The new file has its
// permission bits before any content is written. On failure the previous file is left as it was,
// the temporary file is gone, and the error names the failed call and the system's message.
[[nodiscard]] std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                                    std::string_view contents,
                                                                    const ReplaceOptions& options = {});

}  // namespace quorvane::support
