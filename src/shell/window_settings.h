// Settings of a window as it is built: from the configuration ("main") or by the program at run
// time (the overlays and the region selector). Positions and sizes are logical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::shell {

struct LogicalPosition {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct LogicalSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class Theme { light, dark };
enum class ScrollBarStyle { platform_default, fluent_overlay };
enum class TitleBarStyle { visible, transparent, overlay };

// What a window shows: a page of the embedded files ("index.html#/border?pad=26&ring=0") or an
// outside address (kept for completeness; the program opens only its own pages).
struct WindowUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value = "index.html";
    friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

// Every field has the shell's default; a window built with `WindowSettings{.label = "x"}` is a
// visible, focused, decorated, resizable 800 x 600 window at the system's chosen place.
struct WindowSettings {
    std::string label{};
    bool create_at_start = true;  // read only for windows of the configuration
    WindowUrl url{};
    std::string title{};
    std::optional<LogicalPosition> position{};  // none: placed by the system, or centred
    // The scale of the display the program meant `position` for (its physical place divided by
    // it): the window lands at position × that scale. None: on the display whose scale maps the
    // position back onto it; beside a display of another scale that can be either.
    std::optional<double> position_scale{};
    LogicalSize inner_size{800.0, 600.0};
    std::optional<LogicalSize> min_inner_size{};
    std::optional<LogicalSize> max_inner_size{};
    bool center = false;
    bool prevent_overflow = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;  // takes the focus when created (window and web view)
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;  // window and web view
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    // One of the program's own overlays over the screen (countdown, border, selector): placed and
    // sized exactly as asked, off-screen parts included, never moved, decorated or focused by a
    // window manager, and kept above other windows. A focusable overlay takes the keyboard while
    // it is shown.
    bool overlay = false;
    std::optional<Color> background_color{};
    std::optional<Theme> theme{};  // none: the system's
    bool drag_drop_enabled = true;
    bool use_https_scheme = false;  // the pages' origin on Windows: http, not https
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool javascript_enabled = true;
    bool autofill = true;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::platform_default;
    std::optional<bool> devtools{};                          // none: the shell's default
    std::optional<bool> background_throttling{};             // none: the shell's default
    TitleBarStyle title_bar_style = TitleBarStyle::visible;  // macOS title bars only
    bool hidden_title = false;                               // macOS title bars only
    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

}  // namespace quorvane::shell
