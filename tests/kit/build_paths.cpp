// The only file compiled with the build's absolute paths, so that the other test files stay the
// same in every clone (and hit the compiler cache).
#include "kit/build_paths.h"

namespace quorvane::test {

std::filesystem::path source_dir() { return QUORVANE_SOURCE_DIR; }
std::filesystem::path headless_binary() { return QUORVANE_HEADLESS_BINARY; }

}  // namespace quorvane::test
