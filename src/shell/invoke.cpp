/*
 * Responder copies share one Call, whose atomic flag lets a single answer through to send. The
 * error for an unanswered call comes from the destructor of Call, on whichever thread releases the
 * last copy.
 */
#include "shell/invoke.h"

#include <fmt/format.h>

#include <atomic>

namespace quorvane::shell {

namespace json = support::json;

struct Responder::Call {
    std::string command;
    Send send;
    std::atomic<bool> answered{false};

    bool answer(bool ok, json::Ordered value) {
        // Exchange sets the flag and reads its old value in one step, so of two threads answering
        // at once exactly one sees false and goes on.
        if (answered.exchange(true)) return false;
        if (send) send(ok, std::move(value));
        return true;
    }

    ~Call() {
        if (!answered.load()) answer(false, fmt::format("command {} ended without an answer", command));
    }
};

Responder::Responder(std::string command, Send send) : call_(std::make_shared<Call>()) {
    call_->command = std::move(command);
    call_->send = std::move(send);
}

// A default-constructed Responder has no call: ok and err return false, while answered returns
// true.
bool Responder::ok(json::Ordered value) const { return call_ && call_->answer(true, std::move(value)); }

bool Responder::err(json::Ordered value) const { return call_ && call_->answer(false, std::move(value)); }

bool Responder::answered() const { return !call_ || call_->answered.load(); }

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view problem) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string command_not_found_message(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace quorvane::shell
