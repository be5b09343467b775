#include "kit/temp_dir.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvane::test {

namespace {

std::string random_hex(std::random_device& random) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 2; ++i) {
        auto word = static_cast<std::uint32_t>(random());
        for (int n = 0; n < 8; ++n, word >>= 4) text.push_back(digits[word & 0xF]);
    }
    return text;
}

}  // namespace

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::random_device random;
    // A name someone else took already is simply drawn again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = parent / ("quorvane-test-" + random_hex(random));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // Only this user may enter, as with mkdtemp: tests keep sockets and vaults here.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            path_ = candidate;
            return;
        }
        if (error) throw std::runtime_error("cannot make a folder in " + parent.string() + ": " + error.message());
    }
    throw std::runtime_error("cannot find a free folder name in " + parent.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvane::test
