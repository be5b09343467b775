#pragma once

// The region selector's commands: open it over a display, confirm the user's choice (store it,
// close the selector, start its capture), cancel. The window itself is overlay/selector.h; its
// page asks `selector_context` (context_commands.h) for what to show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_binding.h"
#include "commands/settings.h"
#include "screenshot/displays.h"
#include "session/recorder.h"
#include "shell/app.h"

namespace quorvane::commands {

inline constexpr std::string_view selector_not_open = "Selector is not open";
inline constexpr std::string_view selection_too_small = "Selection is too small";
// Physical pixels, each side.
inline constexpr double smallest_selection = 40.0;

// What the selector page confirms: a rectangle in the display-local logical pixels of the
// selector's display, the picked window when there is one, and the name to save it under.
struct SelectorChoice {
    screenshot::Rect rect;
    std::optional<std::uint32_t> window_id;
    std::optional<std::string> save_name;
};

[[nodiscard]] support::json::Result<SelectorChoice> read_selector_choice(const support::json::Value& value);

template <>
struct ArgumentReader<SelectorChoice> : detail::RequiredArgument<&read_selector_choice> {};

// Opens the selector over `displayId`, or over the display under the mouse without one.
[[nodiscard]] CommandResult open_region_selector(const shell::AppHandle& app, std::optional<std::uint32_t> display_id);
// Stores the choice as the last region (and under its name), closes the selector and starts the
// capture; the choice stays stored when the start then fails.
[[nodiscard]] CommandResult selector_confirm(const shell::AppHandle& app, session::Recorder& recorder,
                                             SettingsState& state, const SelectorChoice& choice);
[[nodiscard]] CommandResult selector_cancel(const shell::AppHandle& app);

}  // namespace quorvane::commands
