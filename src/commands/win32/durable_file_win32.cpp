/*
 * Replaces a file by writing the new contents to a temporary file, flushing it to disk, closing it
 * and then moving it over the target. The target is not touched before the move, so an earlier
 * failure leaves the old contents in place. Failure paths after creation delete the temporary file
 * and report the failing call with its error code.
 */
#include "commands/durable_file.h"

#include <windows.h>

#include <fmt/format.h>

namespace quorvane::commands {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string os_error(std::string_view call, const std::filesystem::path& path, DWORD error) {
    return fmt::format("{}({}) failed: error {}", call, utf8(path), error);
}

}  // namespace

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                      std::string_view contents) {
    const std::filesystem::path temporary = temporary_path_for(path);
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error("CreateFileW", temporary, ::GetLastError()));

    auto discard = [&](std::string_view call) {
        // Read first, because closing and deleting can overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error(call, temporary, error));
    };

    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so large contents go in pieces of at most 1 GiB: 2.5
        // GiB takes 1, 1 and 0.5.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return discard("WriteFile");
        data += written;
        left -= written;
    }
    if (!::FlushFileBuffers(file)) return discard("FlushFileBuffers");
    ::CloseHandle(file);
    // The handle must be closed by now: it was opened with no sharing, which would block the move.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(os_error("MoveFileExW", temporary, error));
    }
    return {};
}

}  // namespace quorvane::commands
