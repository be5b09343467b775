#include "shell/page_address.h"

#include "shell/context.h"

namespace quorvane::shell {

bool is_under_origin(std::string_view url, std::string_view origin) {
    if (!url.starts_with(origin)) return false;
    const std::string_view rest = url.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_local_page(std::string_view url) { return is_under_origin(url, local_origin); }

bool navigation_allowed(std::string_view target, Destination destination, std::string_view window_url) {
    if (destination == Destination::program_page || target == "about:blank") return true;
    // The one outside address counts only for a window opened at one: a program page's address
    // reached any other way would be fetched from the network.
    return !is_local_page(window_url) && target == window_url;
}

}  // namespace quorvane::shell
