// Files the Windows tests read while another process may still write them.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::test {

// The file's bytes (empty when it cannot be read), shared with a process that still writes it.
[[nodiscard]] std::string read_file(const std::filesystem::path& file);

}  // namespace quorvane::test
