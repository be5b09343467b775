#include "overlay/window_helpers.h"

#include <nlohmann/json.hpp>

#include "overlay/window_labels.h"

namespace quorvane::overlay {

void hide_border_focus_main(const shell::AppHandle& app) {
    // Failed window requests are ignored: each step is still tried.
    if (auto border = app.get_window(border_label)) (void)border->hide();
    auto main = app.get_window(main_label);
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void minimize_main_show_border(const shell::AppHandle& app) {
    // Failed window requests are ignored: there is nothing better to do for either window.
    if (auto main = app.get_window(main_label)) (void)main->minimize();
    if (auto border = app.get_window(border_label)) (void)border->show();
}

shell::Result<void> emit_app_error(const shell::AppHandle& app, std::string_view message) {
    return app.emit("app:error", nlohmann::json(std::string(message)));
}

}  // namespace quorvane::overlay
