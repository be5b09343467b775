/*
 * Answers the permission commands with constants: both flags true, translocation false, and null
 * for a request or a settings page, whose argument is ignored.
 */
#include "commands/permission_commands.h"

namespace quorvane::commands {

namespace json = support::json;

json::Ordered permissions_object() {
    json::Ordered object = json::Ordered::object();
    object["accessibility"] = true;
    object["screenRecording"] = true;
    return object;
}

CommandResult get_permissions() { return permissions_object(); }

CommandResult is_translocated() { return json::Ordered(false); }

CommandResult request_permission(const std::string&) { return null_answer(); }

CommandResult open_permission_settings(const std::string&) { return null_answer(); }

}  // namespace quorvane::commands
