// Opening a link outside the program on a Linux desktop. The desktop's openers are tried in turn:
// the default application for the link's scheme (GIO), the desktop portal, xdg-open, then each
// command of $BROWSER. The link is always one argument of the program that opens it, never a
// shell's text. Any thread.
#pragma once

#include <chrono>
#include <string>

#include "shell/error.h"

namespace quorvane::shell::gtk {

// How long a started opener (xdg-open, a $BROWSER command) is watched: ending with a failure in
// that time passes the link on to the next opener; still running afterwards, it has opened it (a
// browser that stays in the foreground).
inline constexpr std::chrono::milliseconds opener_watch{1000};

// The text when no opener could open the link: what the user can do about it.
inline constexpr std::string_view no_browser_message =
    "No web browser could open the link. Set a default web browser for your desktop (or the BROWSER "
    "environment variable), then try again.";

[[nodiscard]] Result<void> open_url_on_desktop(const std::string& url);

}  // namespace quorvane::shell::gtk
