/*
 * Recognises two fixed script shapes by plain text search and pulls the JSON string literals out
 * of them, without parsing JavaScript. Both readers find the fixed text before a literal, let
 * json_string_at decode the literal and say where it ends, and then check the characters that must
 * follow. Failures come back as a reason that the caller can log.
 */
#include "stand_ins/webview2_scripts.h"

#include "support/json.h"

namespace quorvane::stand_in::webview2 {

namespace {

constexpr std::string_view bridge_global = "\"__QUORVANE_SHELL__\"";
constexpr std::string_view label_declaration = "const label = ";
constexpr std::string_view web_message_send = "window.chrome.webview.postMessage(";
constexpr std::string_view receive_call = "window.__QUORVANE_SHELL_RECEIVE__(";

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    return at;
}

std::string head(std::string_view text) {
    constexpr std::size_t shown = 80;
    return std::string(text.substr(0, shown)) + (text.size() > shown ? "…" : "");
}

}  // namespace

std::optional<StringLiteral> json_string_at(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    // A backslash skips the character after it, so an escaped quote does not end the literal: in
    // "a\"b" the scan passes the inner quote and stops at the last one. A trailing backslash can
    // push the position past the text, which the next check covers.
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) return std::nullopt;
    const auto decoded = support::json::Value::parse(text.substr(at, end + 1 - at), nullptr, false);
    if (!decoded.is_string()) return std::nullopt;
    return StringLiteral{decoded.get<std::string>(), end + 1};
}

std::expected<PageBridge, std::string> read_page_script(std::string_view script) {
    if (script.find(bridge_global) == std::string_view::npos)
        return std::unexpected("the script defines no window.__QUORVANE_SHELL__");
    const std::size_t declared = script.find(label_declaration);
    if (declared == std::string_view::npos) return std::unexpected("the page script declares no label");
    const auto label = json_string_at(script, declared + label_declaration.size());
    // The semicolon must follow directly, so a label built from a longer expression is refused.
    if (!label || label->end >= script.size() || script[label->end] != ';')
        return std::unexpected("the page script's label is not a JSON string");
    if (script.find(web_message_send) == std::string_view::npos)
        return std::unexpected("the page script does not post its texts with window.chrome.webview.postMessage");
    return PageBridge{label->value};
}

std::expected<std::vector<std::string>, std::string> read_receive_calls(std::string_view script) {
    std::vector<std::string> lines;
    std::size_t at = skip_space(script, 0);
    while (at < script.size()) {
        if (script.substr(at, receive_call.size()) != receive_call)
            return std::unexpected("not a call of the page bridge: " + head(script.substr(at)));
        const auto line = json_string_at(script, at + receive_call.size());
        if (!line || script.substr(line->end, 2) != ");")
            return std::unexpected("the bridge's argument is not one JSON string: " + head(script.substr(at)));
        // Lines are returned only when the whole script fits; one malformed call later on discards
        // those already read.
        lines.push_back(line->value);
        at = skip_space(script, line->end + 2);
    }
    if (lines.empty()) return std::unexpected("an empty script");
    return lines;
}

}  // namespace quorvane::stand_in::webview2
