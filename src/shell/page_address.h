// The addresses of the program's own pages and where the page of a window may go. A web-view
// backend that shows the pages under an address of its own (a custom scheme) keeps that mapping;
// the rule here is the same for all.
#pragma once

#include <string_view>

namespace quorvane::shell {

// `url` is `origin` itself or an address under it: what follows the origin starts with "/", "?"
// or "#" ("http://quorvane.localhost.example" is not under "http://quorvane.localhost").
[[nodiscard]] bool is_under_origin(std::string_view url, std::string_view origin);

// One of the program's own pages, in the shell's form (under local_origin).
[[nodiscard]] bool is_local_page(std::string_view url);

// Where a navigation leads, as the backend that serves the pages knows it.
enum class Destination { program_page, elsewhere };

// Whether the page of a window opened at `window_url` (the shell's form) may go to `target`: to
// the program's own pages, to the outside address the window was opened with, or to a blank page.
[[nodiscard]] bool navigation_allowed(std::string_view target, Destination destination, std::string_view window_url);

}  // namespace quorvane::shell
