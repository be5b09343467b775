// What a query of a window's state reads, all at one moment.
#pragma once

#include <string>

#include "shell/window_settings.h"

namespace quorvane::shell {

struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    LogicalPosition position;  // outer top-left corner
    LogicalSize inner_size;
    LogicalSize outer_size;  // the frame included (the inner size for a window without one)
    double scale_factor = 1.0;
    std::string title;
    std::string url;
};

}  // namespace quorvane::shell
