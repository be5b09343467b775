// The page bridge's messages: reading a page's call ({"id", "cmd", "args"}) and writing the
// replies, events and error lines that go back. Internal to src/shell.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.h"
#include "support/json.h"

namespace quorvane::shell::detail {

// A well-formed call of a page.
struct PageCall {
    std::uint64_t id = 0;
    std::string command;
    support::json::Value args;  // an object; {} when the page sent none or null
};

// Why a message is not a call. Without an id it is answered by an error line; with one, by an
// "err" reply under that id (`command` is "?" when the message named none).
struct BadMessage {
    std::optional<std::uint64_t> id;
    std::string command;
    std::string message;
};

[[nodiscard]] std::expected<PageCall, BadMessage> read_page_call(std::string_view text);

// {"id": N, "ok"|"err": value}
[[nodiscard]] std::string encode_reply(std::uint64_t id, bool ok, const support::json::Ordered& value);
// {"event": name, "payload": value}
[[nodiscard]] std::string encode_event(std::string_view event, const support::json::Ordered& payload);
// {"error": message}, for a message that has no id to answer.
[[nodiscard]] std::string encode_error_line(std::string_view message);

}  // namespace quorvane::shell::detail
