// The labels of the program's windows, as pages, permissions and window requests name them.
#pragma once

#include <string_view>

namespace quorvane::overlay {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCountdownLabel = "countdown";
inline constexpr std::string_view kBorderLabel = "border";
inline constexpr std::string_view kSelectorLabel = "selector";

}  // namespace quorvane::overlay
