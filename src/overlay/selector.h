#pragma once

// The region selector window (label "selector"): a borderless window over one display in which
// the user draws or moves a rectangle or picks a window. Here: its settings, its opening and
// closing, the windows it may offer and the display it was last opened over. The commands that
// open, confirm and cancel it are in commands/selector_commands.h.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/facilities.h"
#include "screenshot/displays.h"
#include "shell/app.h"
#include "shell/window_settings.h"

namespace quorvane::overlay {

// Windows smaller than this (physical pixels) cannot be picked.
inline constexpr double smallest_window_width = 80.0;
inline constexpr double smallest_window_height = 60.0;

// The display of the most recently opened selector; none before the first. The program never
// clears it.
class SelectorDisplay {
  public:
    void store(std::uint32_t display_id);
    [[nodiscard]] std::optional<std::uint32_t> load() const;
    // None, as the process starts; for tests.
    void reset();

  private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> display_id_;
};

[[nodiscard]] SelectorDisplay& selector_display();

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

// Creates the selector window over `display` and gives it the focus.
[[nodiscard]] shell::Result<void> open_selector_window(const shell::AppHandle& app,
                                                       const screenshot::DisplayInfo& display);

// Requests the close of the selector window when one exists.
void close_selector_window(const shell::AppHandle& app);

}  // namespace quorvane::overlay
