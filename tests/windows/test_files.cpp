/*
 * Reads a whole file in 64 KiB pieces, with sharing wide enough that another process may go on
 * writing, renaming or deleting it meanwhile.
 */
#include "test_files.h"

#include <windows.h>

namespace quorvane::test {

std::string read_file(const std::filesystem::path& file) {
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[64 * 1024];
    // A successful read of zero bytes marks the end.
    for (DWORD read = 0; ::ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0;)
        bytes.append(buffer, read);
    ::CloseHandle(handle);
    return bytes;
}

}  // namespace quorvane::test
