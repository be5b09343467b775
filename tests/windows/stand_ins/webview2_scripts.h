// What the WebView2 stand-in reads in the scripts the shell hands it. It runs no JavaScript: it
// knows the two scripts of the page bridge by their shape, and anything else is a script it cannot
// run.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::stand_in::webview2 {

// The page script that a document gets before its own scripts: the bridge of the window `label`,
// posting its texts as web messages (window.chrome.webview.postMessage).
struct PageBridge {
    std::string label;
};
// The bridge the script installs, or why it is not the page bridge the stand-in can carry.
[[nodiscard]] std::expected<PageBridge, std::string> read_page_script(std::string_view script);

// The lines a script run hands to the page bridge: a script of one or more
// `window.__QUORVANE_SHELL_RECEIVE__(<JSON string>);` calls. Any other script is an error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_receive_calls(std::string_view script);

// The JSON string literal that starts at `text[at]` (a '"'), decoded, and where it ends.
struct StringLiteral {
    std::string value;
    std::size_t end = 0;  // one past the closing quote
};
[[nodiscard]] std::optional<StringLiteral> json_string_at(std::string_view text, std::size_t at);

}  // namespace quorvane::stand_in::webview2
