/*
 * Reads whole files up to a size limit and replaces files by way of a temporary one. A replacement
 * is written to the temporary file, flushed, closed and then renamed over the target, so a failure
 * before the rename leaves the old contents in place. Failures come back as text; those of system
 * calls carry the call's name, the path and the Windows error code.
 */
#include "support/durable_file.h"

#include <windows.h>

#include <fmt/format.h>

namespace quorvane::support {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string os_error(std::string_view call, const std::filesystem::path& path, DWORD error) {
    return fmt::format("{}({}) failed: error {}", call, utf8(path), error);
}

}  // namespace

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size) {
    // Full sharing lets other processes write, rename or delete the file while it is being read
    // here.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error("CreateFileW", path, ::GetLastError()));
    // Callers build the message, including GetLastError, before this body runs, so CloseHandle
    // cannot change the code reported.
    auto fail = [&](std::string message) {
        ::CloseHandle(file);
        return std::unexpected(std::move(message));
    };
    // Pipes and consoles have no fixed size to check and could block the read.
    if (::GetFileType(file) != FILE_TYPE_DISK) return fail(fmt::format("{} is not a regular file", utf8(path)));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return fail(os_error("GetFileSizeEx", path, ::GetLastError()));
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_size)
        return fail(fmt::format("{} is larger than {} bytes", utf8(path), max_size));

    std::string text;
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &read, nullptr))
            return fail(os_error("ReadFile", path, ::GetLastError()));
        if (read == 0) break;
        // Checked again for each piece because the file is open to other writers and may have
        // grown since its size was taken. A file of exactly max_size bytes is accepted.
        if (text.size() + read > max_size) return fail(fmt::format("{} is larger than {} bytes", utf8(path), max_size));
        text.append(buffer, read);
    }
    ::CloseHandle(file);
    return text;
}

// Windows files have no POSIX permission bits: `options.permissions` does not apply.
std::expected<void, std::string> replace_file_durably(const std::filesystem::path& link, std::string_view contents,
                                                      const ReplaceOptions& options) {
    // A link stays a link: the file it leads to is replaced.
    const std::filesystem::path path = link_target_of(link);
    // The default name is derived from the resolved target, not from the link. A temporary path
    // given by the caller must be on the target's volume, since the rename below does not allow a
    // copy.
    const std::filesystem::path temporary = options.temporary.empty() ? temporary_path_for(path) : options.temporary;
    // A leftover of an interrupted write goes first; the temporary file is then a new one.
    ::DeleteFileW(temporary.c_str());
    // CREATE_NEW fails if the name exists again by now, and a share mode of 0 keeps others from
    // opening the half-written file.
    HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error("CreateFileW", temporary, ::GetLastError()));

    auto discard = [&](std::string_view call) {
        // Read first, because the two cleanup calls may overwrite the error code.
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error(call, temporary, error));
    };

    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so at most 1 GiB goes per call: 2.5 GiB takes pieces of
        // 1, 1 and 0.5 GiB. Empty contents skip the loop and give an empty file.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return discard("WriteFile");
        // Advances by what was written, not by what was asked for, so a short write resumes at the
        // right byte.
        data += written;
        left -= written;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (!::FlushFileBuffers(file)) return discard("FlushFileBuffers");
    ::CloseHandle(file);
    // The handle has to be closed by now: it was opened without sharing, which would block the
    // rename.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error("MoveFileExW", temporary, error));
    }
    return {};
}

}  // namespace quorvane::support
