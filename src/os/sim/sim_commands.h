// The simulated desktop's "sim|<name>" commands as plain handlers. The headless program registers
// them with its shell, so the simulation knows nothing of the page protocol's transport.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "support/json.h"

namespace quorvane::os::sim {

// Runs on the main thread (it must not wait for the main thread); answers a JSON value or an
// error message.
using CommandHandler =
    std::function<std::expected<support::json::Value, std::string>(const support::json::Value& args)>;

struct Command {
    std::string name;  // without the "sim|" prefix
    CommandHandler handler;
};

}  // namespace quorvane::os::sim
