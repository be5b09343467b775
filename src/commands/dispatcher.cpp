/*
 * Holds the table of commands, routes each incoming call to its entry and sends the answers back.
 * A call goes from invoke_handler_shim through dispatch_command and dispatch_with to run_command,
 * whose entry reads the arguments, runs the body and answers. Bodies bound with at_once hold up
 * the thread that delivered the call; those bound with task do not. Both kinds share the managed
 * values, so a task and an at-once call can meet on the same Recorder or settings.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "commands/account_commands.h"
#include "commands/capture_commands.h"
#include "commands/capture_lifecycle_commands.h"
#include "commands/context_commands.h"
#include "commands/permission_commands.h"
#include "commands/selector_commands.h"
#include "commands/settings.h"
#include "commands/window_commands.h"
#include "session/recorder.h"
#include "support/runtime.h"

namespace quorvane::commands {

namespace {

// The shared values of the managed state, named as the commands know them.
using RecorderArg = Managed<session::Recorder, "recorder">;
using SettingsArg = Managed<SettingsState, "state">;
using FacilitiesArg = Managed<os::Facilities, "os">;

// Every command of the program: one entry each, arguments in reading order.
constexpr CommandTable program_commands{std::array{
    at_once<snapshot, RecorderArg>("snapshot"),
    at_once<cancel_save, RecorderArg>("cancel_save"),
    at_once<home_context, AppArg, SettingsArg>("home_context"),
    at_once<selector_context, AppArg, SettingsArg>("selector_context"),
    task<open_region_selector, AppArg, Json<"displayId", std::optional<std::uint32_t>>>("open_region_selector"),
    task<selector_confirm, AppArg, RecorderArg, SettingsArg, Json<"choice", SelectorChoice>>("selector_confirm"),
    at_once<selector_cancel, AppArg>("selector_cancel"),
    at_once<countdown_begin, AppArg, RecorderArg, Json<"secs", std::uint64_t>>("countdown_begin"),
    task<start_full_screen, AppArg, RecorderArg, SettingsArg, Json<"displayId", std::optional<std::uint32_t>>>(
        "start_full_screen"),
    task<start_last_region, RecorderArg, SettingsArg>("start_last_region"),
    task<start_saved_region, RecorderArg, SettingsArg, Json<"name", std::string>>("start_saved_region"),
    at_once<request_save, RecorderArg>("request_save"),
    at_once<pause_capture, RecorderArg>("pause_capture"),
    at_once<resume_capture, RecorderArg>("resume_capture"),
    at_once<get_permissions>("get_permissions"),
    at_once<discard_capture, RecorderArg>("discard_capture"),
    at_once<is_translocated>("is_translocated"),
    // Waits for the uploads and talks to the web service, so it runs as a task.
    task<save_guide, RecorderArg, FacilitiesArg, Json<"title", std::string>, Json<"isPublic", bool>,
         Json<"teamAccess", std::int64_t>>("save_guide"),
    at_once<set_tray_visible, AppArg, SettingsArg, Json<"visible", bool>>("set_tray_visible"),
    at_once<hide_main_window, AppArg>("hide_main_window"),
    at_once<request_permission, Json<"kind", std::string>>("request_permission"),
    at_once<get_guide_defaults, SettingsArg>("get_guide_defaults"),
    at_once<set_guide_defaults, AppArg, SettingsArg, Json<"isPublic", bool>, Json<"teamAccess", std::int64_t>>(
        "set_guide_defaults"),
    at_once<delete_saved_region, AppArg, SettingsArg, Json<"name", std::string>>("delete_saved_region"),
    at_once<open_permission_settings, Json<"kind", std::string>>("open_permission_settings"),
    // The account: the sign-in page needs the URL opener, the others no arguments.
    at_once<sign_out_command>("sign_out"),
    at_once<armed_record_command>("armed_record"),
    at_once<current_workspace_command>("current_workspace"),
    at_once<clear_armed_record_command>("clear_armed_record"),
    at_once<begin_browser_sign_in_command, AppArg>("begin_browser_sign_in"),
}};

}  // namespace

// Reached once a body has run; when an argument cannot be read, one of the two functions below has
// answered instead, so a call gets one answer.
void answer(const CommandCall& call, CommandResult result) {
    if (result) {
        call.request.responder.ok(std::move(*result));
    } else {
        call.request.responder.err(std::move(result.error()));
    }
}

void answer_argument_error(const CommandCall& call, std::string_view key, std::string_view problem) {
    call.request.responder.err(shell::invalid_args_message(call.request.command, key, problem));
}

void answer_missing_state(const CommandCall& call, std::string_view field) {
    // A snapshot call made while no Recorder is managed names the field recorder and the command
    // snapshot; the field is the descriptor's text, not a JSON key.
    call.request.responder.err(
        fmt::format("state not managed for field `{}` on command `{}`", field, call.request.command));
}

bool run_command(const Command* command, const shell::AppHandle& app, shell::InvokeRequest& request) {
    // Must come before the move below: the shell still needs the request to answer an unknown
    // name.
    if (command == nullptr) return false;
    // From here the caller's request is moved from, so each path below has to return true.
    CommandCall call{app, std::move(request)};
    if (command->runs == Runs::at_once) {
        command->run(call);
        return true;
    }
    // The task owns the call; dropping its handle lets it run on and answer when it ends.
    (void)support::runtime::runtime().spawn([run = command->run, call = std::move(call)]() mutable { run(call); });
    // True means the call was taken over, not that the body succeeded or has finished.
    return true;
}

bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request) {
    // Lookup goes by length first: sign_out has 8 characters, so it is compared with snapshot and
    // then with its own entry. The groups of 15 and 18 characters already hold five names each,
    // the most the table takes, so a new command with a name of either length does not compile.
    return dispatch_with(program_commands, app, request);
}

bool invoke_handler_shim(const shell::AppHandle& app, shell::InvokeRequest& request) {
    return dispatch_command(app, request);
}

}  // namespace quorvane::commands
