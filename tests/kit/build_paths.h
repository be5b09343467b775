// Where this build keeps what tests need: the source folder and the headless program.
#pragma once

#include <filesystem>

namespace quorvane::test {

[[nodiscard]] std::filesystem::path source_dir();
[[nodiscard]] std::filesystem::path headless_binary();

}  // namespace quorvane::test
