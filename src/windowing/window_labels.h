// The labels of the program's windows, as pages, permissions and window requests name them.
#pragma once

#include <string_view>

namespace quorvane::windowing {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view countdown_label = "countdown";
inline constexpr std::string_view border_label = "border";
inline constexpr std::string_view selector_label = "selector";
// The border's recording badge in a window of its own, where the system cannot keep the border's
// badge out of captures and it is shown outside the captured area.
inline constexpr std::string_view badge_label = "badge";

}  // namespace quorvane::windowing
