#pragma once

// The X11 desktop that the facilities share: one connection to the X server, with what several of
// them read over it (monitors from XRandR: the server's monitor list, so monitors set with
// `xrandr --setmonitor` count; top-level windows from the window manager's EWMH lists or, with no
// window manager, from the window tree; a window's place, title, process and minimized state),
// and the display affinity of the program's windows, which the capture reads and the affinity
// facility sets.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/display_affinity.h"
#include "os/os_error.h"
#include "os/screen_capture.h"
#include "os/x11/x11_connection.h"

namespace quorvane::os::x11 {

struct MonitorRecord {
    MonitorHandle handle = 0;  // the monitor's name atom
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t width_mm = 0;
    bool primary = false;
    std::string name;
    std::string friendly_name;  // the first output's EDID name, else the monitor's name
};

// Scale of a monitor: the desktop's setting (GDK_SCALE, else the Xft.dpi resource) when there is
// one, else the monitor's own DPI from its physical width, in quarter steps from 1 to 4.
[[nodiscard]] double monitor_scale(std::optional<double> desktop_scale, std::uint32_t width_px, std::uint32_t width_mm);
// The desktop's scale setting: GDK_SCALE (a whole number) or Xft.dpi / 96 from the resources.
[[nodiscard]] std::optional<double> desktop_scale_setting(const char* gdk_scale, const char* resources);
// The display name in an EDID block (its monitor-name descriptor), or none.
[[nodiscard]] std::optional<std::string> edid_monitor_name(std::string_view edid);

// "<call> failed: <what>", the error of a call this backend answers itself.
[[nodiscard]] OsError call_failed(std::string_view call, std::string_view what, std::uint32_t code = 0,
                                  OsError::Kind kind = OsError::Kind::failed);
// The same for a window or monitor that is not there (any more).
[[nodiscard]] inline OsError call_found_nothing(std::string_view call, std::string_view what) {
    return call_failed(call, what, 0, OsError::Kind::gone);
}

// Whether two rectangles (corner and size) overlap.
[[nodiscard]] bool rectangles_intersect(std::int64_t ax, std::int64_t ay, std::int64_t aw, std::int64_t ah,
                                        std::int64_t bx, std::int64_t by, std::int64_t bw, std::int64_t bh);

// A window's top-left corner on the root window and its size.
struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool viewable = false;
    bool override_redirect = false;
};
// None when the window is gone. Under the connection's lock.
[[nodiscard]] std::optional<WindowGeometry> window_geometry(X11Connection& connection, ::Window window);

class X11Desktop {
  public:
    // Connects to DISPLAY; fails without an X server or without XRandR or SHAPE.
    [[nodiscard]] static std::expected<std::shared_ptr<X11Desktop>, OsError> open();

    // The connection the reads below run on: callers hold its lock around them.
    [[nodiscard]] X11Connection& connection() { return *connection_; }

    // Under the connection's lock.
    [[nodiscard]] std::expected<std::vector<MonitorRecord>, OsError> monitors_locked();
    // `call` names the failed call when no monitor has the handle.
    [[nodiscard]] std::expected<MonitorRecord, OsError> monitor_locked(MonitorHandle handle, const char* call);
    // The top-level windows, topmost first; `from_window_manager` tells whether an EWMH window
    // manager listed them.
    [[nodiscard]] std::vector<::Window> stacking_locked(bool* from_window_manager = nullptr);
    [[nodiscard]] std::uint32_t pid_locked(::Window window);
    [[nodiscard]] bool minimized_locked(::Window window);
    [[nodiscard]] std::optional<std::string> title_locked(::Window window);

    // The monitors as read now (tests and tools).
    [[nodiscard]] std::expected<std::vector<MonitorRecord>, OsError> read_monitors();
    // A monitor's effective DPI / 96.
    [[nodiscard]] std::expected<float, OsError> monitor_scale_factor(MonitorHandle monitor);

    // The topmost top-level window that takes input at a point of the root window (a
    // click-through overlay does not), in the server's stacking order: popups that no window
    // manager handles (menus, combo-box lists, tooltips) count, a window manager's frame stands
    // for its client. With the client's process id (a popup's own, else that of the window it is
    // transient for), title and place.
    struct WindowAtPoint {
        WindowHandle window = 0;
        std::uint32_t process_id = 0;
        std::string title;
        bool popup = false;  // override-redirect
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    [[nodiscard]] std::optional<WindowAtPoint> window_at(std::int32_t x, std::int32_t y);

    // The display affinity of the program's windows (any thread): what was set, affinity_none
    // for a window never set or forgotten.
    void set_affinity(NativeWindow window, std::uint32_t affinity);
    [[nodiscard]] std::uint32_t affinity(NativeWindow window) const;
    void forget_affinity(NativeWindow window);
    // The windows to keep out of captures.
    [[nodiscard]] std::vector<NativeWindow> excluded_from_capture() const;

  private:
    explicit X11Desktop(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

    std::unique_ptr<X11Connection> connection_;
    mutable std::mutex affinities_mutex_;
    std::map<NativeWindow, std::uint32_t> affinities_;
};

}  // namespace quorvane::os::x11
