// The page side of the bridge: the script a web-view backend injects into every page of a window,
// before any page script, so that the page finds `window.__QUORVANE_SHELL__` with `invoke(cmd,
// args)` and `subscribe(event, callback)`. The script speaks the page protocol (message texts out,
// answer and event lines in); a backend only carries those texts each way.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::shell {

// How a backend carries the texts. Both are JavaScript function expressions.
struct PageTransport {
    // `(text) => ...`: sends one message text to the shell (the backend's BackendHost::page_message).
    std::string send;
    // `(receive) => ...`: arranges that every line for this page is handed to `receive(text)`.
    // Empty: the backend delivers a line by running page_receive_call(line) in the page.
    std::string connect;
};

// The script for a page of the window `window_label` (its bridge's `label`).
[[nodiscard]] std::string page_script(std::string_view window_label, const PageTransport& transport);

// A script that hands one line (Backend::send_to_page's text) to the page script, for backends
// whose transport has no `connect` and deliver by running script in the page.
[[nodiscard]] std::string page_receive_call(std::string_view line);

}  // namespace quorvane::shell
