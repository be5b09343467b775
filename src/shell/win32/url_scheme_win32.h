// The program's URL scheme for the current user (HKEY_CURRENT_USER\Software\Classes), so that
// links of that scheme start the program with the link as its one argument.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/error.h"

namespace quorvane::shell::win32 {

[[nodiscard]] Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& program);

}  // namespace quorvane::shell::win32
