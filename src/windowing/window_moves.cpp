#include "windowing/window_moves.h"

#include "windowing/window_labels.h"

namespace quorvane::windowing {

void hide_border_focus_main(const shell::AppHandle& app) {
    // Failed window requests are ignored: each step is still tried.
    hide_border(app);
    auto main = app.get_window(main_label);
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void minimize_main_show_border(const shell::AppHandle& app) {
    // Failed window requests are ignored: there is nothing better to do for either window.
    if (auto main = app.get_window(main_label)) (void)main->minimize();
    show_border(app);
}

void show_border(const shell::AppHandle& app) {
    for (const auto label : {border_label, badge_label})
        if (auto window = app.get_window(label)) (void)window->show();
}

void hide_border(const shell::AppHandle& app) {
    for (const auto label : {border_label, badge_label})
        if (auto window = app.get_window(label)) (void)window->hide();
}

}  // namespace quorvane::windowing
