#include "auth/account_commands.h"

#include "auth/browser_sign_in.h"
#include "auth/session.h"
#include "deeplink/deep_link.h"

namespace quorvane::auth {

commands::CommandResult begin_browser_sign_in_command(const shell::AppHandle& app) {
    if (auto started = begin_browser_sign_in(app); !started) return std::unexpected(started.error());
    return commands::null_answer();
}

commands::CommandResult armed_record_command() {
    return deeplink::armed_record() ? support::json::Ordered::object() : support::json::Ordered(nullptr);
}

commands::CommandResult clear_armed_record_command() {
    deeplink::clear_armed_record();
    return commands::null_answer();
}

commands::CommandResult sign_out_command() {
    sign_out();
    return commands::null_answer();
}

commands::CommandResult current_workspace_command() { return serialize_workspace(signed_in_workspace()); }

}  // namespace quorvane::auth
