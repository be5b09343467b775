// A small program of another process for the capture tests: a window with a painted pattern and
// two named push buttons, which records each button the user clicks. Run as
// `windows_tests --show-buttons <x> <y> <clicks file>`.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quorvane::test::buttons {

inline constexpr wchar_t title[] = L"Quorvane Test Buttons";
inline constexpr int width = 640;
inline constexpr int height = 400;
// In client coordinates (the window has no frame).
inline constexpr RECT pattern{0, 0, width, 280};
inline constexpr RECT save{40, 310, 200, 370};
inline constexpr RECT cancel{240, 310, 400, 370};

// The pattern's colour at a client point: 0xRRGGBB.
[[nodiscard]] constexpr std::uint32_t pattern_colour(int x, int y) {
    return (static_cast<std::uint32_t>(x % 256) << 16) | (static_cast<std::uint32_t>(y % 256) << 8) |
           static_cast<std::uint32_t>((x / 4 + y / 2) % 256);
}

// The window's loop; appends "Save" or "Cancel" to the file for each click on a button.
int show(int x, int y, const char* clicks_file);

}  // namespace quorvane::test::buttons
