#include "lib/second_instance.h"

#include <string_view>

#include "windowing/window_moves.h"

namespace quorvane::lib {

void handle_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
    // Bytes, not a parsed URL: "QUORVANE://" does not count, so such a start also brings main forward.
    constexpr std::string_view link_prefix = "quorvane://";
    for (const auto& arg : args) {
        if (std::string_view(arg).starts_with(link_prefix)) return;
    }
    windowing::hide_border_focus_main(app);
}

}  // namespace quorvane::lib
