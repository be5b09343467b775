// Version-4 (random) UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvane::support {

class Uuid {
  public:
    // A new random UUID from the OS random source; panics when the source fails.
    [[nodiscard]] static Uuid new_v4();
    [[nodiscard]] static Uuid from_bytes(const std::array<std::uint8_t, 16>& bytes) { return Uuid(bytes); }

    // 36 characters, lower case: "67e55044-10b1-426f-9247-bb680e5fe0c8".
    [[nodiscard]] std::string hyphenated() const;
    // 32 lower-case hex digits without hyphens.
    [[nodiscard]] std::string simple() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace quorvane::support
