#include "lib/window_helpers.h"

#include <nlohmann/json.hpp>

namespace quorvane::lib {

void hide_border_focus_main(const shell::AppHandle& app) {
    // Failed window requests are ignored: each step is still tried.
    if (auto border = app.get_window("border")) (void)border->hide();
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

shell::Result<void> emit_app_error(const shell::AppHandle& app, std::string_view message) {
    return app.emit("app:error", nlohmann::json(std::string(message)));
}

}  // namespace quorvane::lib
