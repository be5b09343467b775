// The frames the benchmarks encode and the program captures.
#pragma once

#include <cstdint>
#include <optional>

#include "kit/synthetic_frames.h"
#include "os/screen_capture.h"

namespace quorvane::bench {

// The web page (bench/web_page.html) as Chromium rendered it at this size, read from the folder
// in QUORVANE_BENCH_FRAMES (scripts/bench renders it there); none when it is not there.
[[nodiscard]] std::optional<os::RgbaImage> web_page_frame(std::uint32_t width, std::uint32_t height);

}  // namespace quorvane::bench
