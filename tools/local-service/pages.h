#pragma once

// The stand-in service's HTML pages. Every text taken from a request is escaped.

#include <string>
#include <string_view>
#include <vector>

#include "local_service.h"
#include "support/json.h"

namespace quorvane::local_service {

std::string render_sign_in_page(std::string_view challenge, std::string_view state, std::string_view app,
                                const std::vector<Workspace>& workspaces);
// Shown after the form: opens the link, which hands the sign-in back to the desktop program.
std::string render_return_page(std::string_view link);
std::string render_message_page(std::string_view title, std::string_view text);
// A guide from its create-guide request: the title, then each step's screenshot and description.
std::string render_guide_page(std::string_view title, const support::json::Value& request);

}  // namespace quorvane::local_service
