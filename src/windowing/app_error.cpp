/*
 * Sends the message as a JSON string in an application event and returns emit's own result.
 */
#include "windowing/app_error.h"

#include <string>

#include "support/json.h"

namespace quorvane::windowing {

shell::Result<void> emit_app_error(const shell::AppHandle& app, std::string_view message) {
    return app.emit("app:error", support::json::Value(std::string(message)));
}

}  // namespace quorvane::windowing
