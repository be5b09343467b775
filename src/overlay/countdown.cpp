#include "overlay/countdown.h"

namespace quorvane::overlay {

void close_countdown_overlay(const shell::AppHandle& app) {
    if (auto countdown = app.get_window(kCountdownLabel)) (void)countdown->close();
}

}  // namespace quorvane::overlay
