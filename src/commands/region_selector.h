#pragma once

// The region selector: a borderless window over one display in which the user draws or moves a
// rectangle or picks a window, names the choice for reuse and starts its capture. Its page asks
// `selector_context` (context_commands.h) for what to show.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_binding.h"
#include "commands/settings.h"
#include "os/facilities.h"
#include "screenshot/displays.h"
#include "session/recorder.h"
#include "shell/app.h"
#include "shell/window_settings.h"

namespace quorvane::commands {

inline constexpr std::string_view selector_not_open = "Selector is not open";
inline constexpr std::string_view selection_too_small = "Selection is too small";
// Physical pixels, each side.
inline constexpr double smallest_selection = 40.0;
// Windows smaller than this (physical pixels) cannot be picked.
inline constexpr double smallest_window_width = 80.0;
inline constexpr double smallest_window_height = 60.0;

// The display of the most recently opened selector; none before the first. Never cleared.
class SelectorDisplay {
  public:
    void store(std::uint32_t display_id);
    [[nodiscard]] std::optional<std::uint32_t> load() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> display_id_;
};

[[nodiscard]] SelectorDisplay& selector_display();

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

// A top-level window the selector may offer.
struct SelectableWindow {
    std::uint32_t id = 0;
    std::string title;
    std::string app_name;
    // The extended frame, physical pixels, desktop coordinates.
    screenshot::Rect rect;
    // Place in the z-order counted from the bottom (the topmost of n windows has n - 1); 0 when
    // the window is not in the z-order listing.
    std::uint32_t z = 0;
};

// The capture facility's windows in its order, without the program's own, minimized ones, those
// without a title, those whose frame cannot be read and those under 80 x 60 physical pixels.
// A failed enumeration gives none.
[[nodiscard]] std::vector<SelectableWindow> list_selectable_windows(const os::Facilities& os,
                                                                    std::uint32_t own_process_id);

// The selector window over a whole display (physical bounds, converted to its logical pixels):
// undecorated, transparent, always on top, out of the task bar, focused, fixed in size.
[[nodiscard]] shell::WindowSettings selector_window_settings(const screenshot::DisplayInfo& display);

// Requests the close of the selector window when one exists.
void close_selector_window(const shell::AppHandle& app);

// Command bodies.
// Opens the selector over `displayId`, or over the display under the mouse without one.
[[nodiscard]] CommandResult open_region_selector(const shell::AppHandle& app, std::optional<std::uint32_t> display_id);
// Stores the choice as the last region (and under its name), closes the selector and starts the
// capture; the choice stays stored when the start then fails.
[[nodiscard]] CommandResult selector_confirm(const shell::AppHandle& app, session::Recorder& recorder,
                                             SettingsState& state, const SelectorChoice& choice);
[[nodiscard]] CommandResult selector_cancel(const shell::AppHandle& app);

}  // namespace quorvane::commands
