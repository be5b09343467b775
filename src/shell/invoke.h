// A command call from a page and its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quorvane::shell {

// Answers one call exactly once, from any thread. Copies share the call: the first ok()/err()
// answers, later ones are ignored (and return false). When the last copy goes away unanswered,
// the call is answered with an error naming the command.
class Responder {
  public:
    using Send = std::function<void(bool ok, support::json::Ordered value)>;

    Responder() = default;  // answers nowhere
    Responder(std::string command, Send send);

    bool ok(support::json::Ordered value) const;
    bool err(support::json::Ordered value) const;  // usually a message string
    [[nodiscard]] bool answered() const;

  private:
    struct Call;
    std::shared_ptr<Call> call_;
};

struct InvokeRequest {
    std::string window;                                          // label of the calling window
    std::string command;                                         // "home_context", "event|listen", ...
    support::json::Value args = support::json::Value::object();  // always an object
    Responder responder;
};

// The shell's answer for an argument that is missing or has the wrong JSON type; command layers
// use it so that every such failure reads the same:
// "invalid args `displayId` for command `start_full_screen`: expected an unsigned 32-bit integer".
[[nodiscard]] std::string invalid_args_message(std::string_view command, std::string_view key,
                                               std::string_view problem);

// The shell's answer for a command nobody took: "command foo not found".
[[nodiscard]] std::string command_not_found_message(std::string_view command);

}  // namespace quorvane::shell
