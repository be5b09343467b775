/*
 * Looks up the handler for the part of a command after the service's name and turns its result
 * into the answer.
 */
#include "shell/headless/headless_command_service.h"

#include <fmt/format.h>

namespace quorvane::shell::headless {

bool HeadlessCommandService::handle_command(const AppHandle&, InvokeRequest& request) {
    // Skips the name and the separator: with the name "sim", "sim|foo" becomes "foo".
    const std::string_view command = std::string_view(request.command).substr(name_.size() + 1);
    const auto handler = handlers_.find(command);
    if (handler == handlers_.end()) {
        request.responder.err(fmt::format("{} command {} is not registered", what_, request.command));
        return true;
    }
    auto result = handler->second(request);
    if (result) {
        request.responder.ok(std::move(*result));
    } else {
        request.responder.err(std::move(result.error()));
    }
    return true;
}

}  // namespace quorvane::shell::headless
