#include "overlay/border.h"

namespace quorvane::overlay {

void close_border_overlay(const shell::AppHandle& app) {
    if (auto border = app.get_window(kBorderLabel)) (void)border->close();
}

void minimize_main_show_border(const shell::AppHandle& app) {
    // Failed window requests are ignored: there is nothing better to do for either window.
    if (auto main = app.get_window("main")) (void)main->minimize();
    if (auto border = app.get_window(kBorderLabel)) (void)border->show();
}

}  // namespace quorvane::overlay
