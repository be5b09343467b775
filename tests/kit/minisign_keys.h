// A minisign key pair made by the real `minisign` tool for one test (no password), and signatures
// made with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kit/temp_dir.h"

namespace quorvane::test {

class MinisignKeys {
  public:
    MinisignKeys();

    // The two-line public-key file, and its base64 (the form the updater's settings hold).
    [[nodiscard]] const std::string& public_key_file() const { return public_key_file_; }
    [[nodiscard]] std::string public_key_base64() const;

    // The ".minisig" text of `data`, signed in the prehashed form (minisign's default) or the
    // legacy one; a trusted comment when given, else minisign's own.
    [[nodiscard]] std::string sign(std::string_view data, bool legacy = false,
                                   const std::string& trusted_comment = {}) const;

  private:
    TempDir dir_;
    std::string public_key_file_;
};

// Two key pairs made once per test program: the trusted one and a stranger's.
[[nodiscard]] const MinisignKeys& trusted_keys();
[[nodiscard]] const MinisignKeys& stranger_keys();

// Line `index` (from 0) of a signature or key file, and the file with that line replaced.
[[nodiscard]] std::string line_of(const std::string& file, std::size_t index);
[[nodiscard]] std::string with_line(const std::string& file, std::size_t index, const std::string& line);

}  // namespace quorvane::test
