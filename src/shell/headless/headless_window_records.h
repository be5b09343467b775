// The headless shell's windows: one record per window, changed by window requests as a window
// system would change a real window. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/invoke.h"
#include "shell/window_settings.h"

namespace quorvane::shell::headless {

// The frame a decorated record is drawn with, logical pixels on each side: a title bar above and a
// thin border elsewhere, as a desktop's window rectangle includes them. Its position is the
// frame's top-left corner; its size is the inner size.
struct FrameExtents {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};
inline constexpr FrameExtents decorated_frame{8, 31, 8, 8};

struct WindowRecord {
    WindowId id = 0;
    NativeHandle native = 0;
    std::string label;
    std::string url;
    std::string title;
    LogicalPosition position;
    LogicalSize size;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool overlay = false;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true;
    bool ignores_cursor_events = false;
    bool closed = false;
    // Queries of its state fail, as they may for a window the system is tearing down.
    bool state_unreadable = false;

    // The inner size with the frame of a decorated window.
    [[nodiscard]] LogicalSize outer_size() const;
};

class HeadlessWindowRecords {
  public:
    // `report` delivers the events a change causes (focus, moves, size changes).
    using Report = std::function<void(WindowId, WindowEvent)>;
    // `screen` is the notional screen that centred windows are placed on.
    HeadlessWindowRecords(LogicalSize screen, Report report) : screen_(screen), report_(std::move(report)) {}

    // Fails (and records nothing) while a simulated failure for its label is left.
    [[nodiscard]] Result<NativeHandle> create(WindowId id, const WindowSettings& settings, const std::string& url);
    // The next `count` windows built with `label` fail to be built, as a window system short of
    // resources would refuse them.
    void fail_next_creations(std::string label, int count);
    [[nodiscard]] Result<void> apply(WindowId id, const WindowRequest& request);
    [[nodiscard]] Result<WindowState> state(WindowId id) const;
    // Marks the window closed (its record stays, for "headless|windows").
    void close(WindowId id);
    // Makes queries of the open window's state fail (or work again); false when there is none.
    bool set_state_unreadable(std::string_view label, bool unreadable);

    // The open window with the label, or null.
    [[nodiscard]] const WindowRecord* find_open(std::string_view label) const;
    // Every record, closed ones included, as "headless|windows" reports them.
    [[nodiscard]] support::json::Ordered to_json() const;

  private:
    WindowRecord* find(WindowId id);
    std::map<std::string, int, std::less<>> failing_creations_;
    const WindowRecord* find(WindowId id) const;
    void unfocus(WindowRecord& record);
    void focus(WindowId id);

    LogicalSize screen_;
    Report report_;
    std::vector<WindowRecord> windows_;
};

}  // namespace quorvane::shell::headless
