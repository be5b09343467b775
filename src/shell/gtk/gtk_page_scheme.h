// The embedded page files served to the web views under a scheme of their own. WebKit serves no
// custom handler for http, so the shell's page addresses (http://quorvane.localhost/...) are
// shown as quorvane-page://localhost/... and read back in the shell's form.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvane::shell::gtk {

inline constexpr std::string_view page_scheme = "quorvane-page";
inline constexpr std::string_view page_origin = "quorvane-page://localhost";

// The web view's address for a shell page address; other addresses stay as they are.
[[nodiscard]] std::string to_view_url(std::string_view shell_url);
// The shell's address for a web view address; other addresses stay as they are.
[[nodiscard]] std::string to_shell_url(std::string_view view_url);
// True for an address of the program's own pages.
[[nodiscard]] bool is_page_url(std::string_view view_url);

// Serves `files` under the page scheme in `context` (secure, same-origin for its pages). The files
// must outlive the context.
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files);

}  // namespace quorvane::shell::gtk
