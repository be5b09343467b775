/*
 * Turns a page's JSON text into a checked call and builds the JSON texts that go back.
 * read_page_call stops at the first fault, and because it reads the id before the command and
 * arguments, later faults can be reported under that id. The encoders write the outer object by
 * hand and leave quoting and values to the JSON helpers.
 */
#include "shell/detail/page_bridge.h"

#include <fmt/format.h>

#include "support/json.h"

namespace quorvane::shell::detail {

std::expected<PageCall, BadMessage> read_page_call(std::string_view text) {
    auto bad = [](std::optional<std::uint64_t> id, std::string command, std::string message) {
        return std::unexpected(BadMessage{id, std::move(command), std::move(message)});
    };
    auto parsed = support::json::parse(text);
    if (!parsed) return bad(std::nullopt, "", fmt::format("message is not valid JSON: {}", parsed.error().message()));
    const support::json::Value& message = *parsed;
    if (!message.is_object()) {
        return bad(std::nullopt, "",
                   fmt::format("message must be a JSON object, not {}", support::json::describe(message)));
    }
    const auto id_field = message.find("id");
    if (id_field == message.end()) return bad(std::nullopt, "", "message has no \"id\"");
    // Values such as -1, 1.5 or "7" are refused here, so the conversion below cannot lose a sign
    // or a fraction.
    if (!id_field->is_number_unsigned()) {
        return bad(std::nullopt, "",
                   fmt::format("\"id\" must be a non-negative integer, not {}", support::json::describe(*id_field)));
    }
    const auto id = id_field->get<std::uint64_t>();
    const auto cmd_field = message.find("cmd");
    // The type is tested before get_ref, which needs a string. An empty name counts as missing.
    if (cmd_field == message.end() || !cmd_field->is_string() || cmd_field->get_ref<const std::string&>().empty()) {
        return bad(id, "?", "message has no \"cmd\" text");
    }
    PageCall call{id, cmd_field->get<std::string>(), support::json::Value::object()};
    if (const auto args_field = message.find("args"); args_field != message.end() && !args_field->is_null()) {
        if (!args_field->is_object()) {
            return bad(id, call.command,
                       fmt::format("\"args\" of command {} must be a JSON object, not {}", call.command,
                                   support::json::describe(*args_field)));
        }
        call.args = *args_field;
    }
    return call;
}

// Doubled braces are literal braces to fmt: id 7, ok true and a null value give
// {"id":7,"ok":null}.
std::string encode_reply(std::uint64_t id, bool ok, const support::json::Ordered& value) {
    return fmt::format("{{\"id\":{},\"{}\":{}}}", id, ok ? "ok" : "err", support::json::write_compact(value));
}

std::string encode_event(std::string_view event, const support::json::Ordered& payload) {
    // quote supplies the quotation marks too, so the format string has none around the name.
    return fmt::format("{{\"event\":{},\"payload\":{}}}", support::json::quote(event),
                       support::json::write_compact(payload));
}

std::string encode_error_line(std::string_view message) {
    return fmt::format("{{\"error\":{}}}", support::json::quote(message));
}

}  // namespace quorvane::shell::detail
