// A fresh folder of a test's own, removed with everything in it when the object goes. Portable
// C++ only, so that the Windows tests use it too.
#pragma once

#include <filesystem>

namespace quorvane::test {

class TempDir {
  public:
    // Under the system's temporary folder.
    TempDir();
    // Under `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorvane::test
