/*
 * Forwards the pages' account and armed-record calls to the auth and deeplink functions and turns
 * what they return into JSON; no state is kept here.
 */
#include "commands/account_commands.h"

#include "auth/account.h"
#include "auth/browser_sign_in.h"
#include "deeplink/link_handler.h"

namespace quorvane::commands {

CommandResult begin_browser_sign_in_command(const shell::AppHandle& app) {
    if (auto started = auth::begin_browser_sign_in(app); !started) return std::unexpected(started.error());
    return null_answer();
}

CommandResult armed_record_command() {
    // The set flag is answered as an empty object, so a page need only test the answer for null.
    return deeplink::armed_record() ? support::json::Ordered::object() : support::json::Ordered(nullptr);
}

CommandResult clear_armed_record_command() {
    deeplink::clear_armed_record();
    return null_answer();
}

CommandResult sign_out_command() {
    auth::sign_out();
    return null_answer();
}

CommandResult current_workspace_command() { return auth::serialize_workspace(auth::signed_in_workspace()); }

}  // namespace quorvane::commands
