#pragma once

// The X11 desktop behind the screen-capture, display-configuration, display-affinity and
// window-list facilities: monitors from XRandR (the server's monitor list, so monitors set with
// `xrandr --setmonitor` count), top-level windows from the window manager's EWMH lists or, with
// no window manager, from the window tree, captures of the root window through MIT-SHM (XGetImage
// where shared memory cannot be used), and the program's overlays kept out of captures by their
// window shape.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/display_affinity.h"
#include "os/display_config.h"
#include "os/screen_capture.h"
#include "os/window_list.h"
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

class X11Desktop final : public ScreenCapture, public DisplayConfig, public DisplayAffinity, public WindowList {
  public:
    // Connects to DISPLAY; fails without an X server or without XRandR.
    [[nodiscard]] static std::expected<std::shared_ptr<X11Desktop>, OsError> open();
    ~X11Desktop() override;

    // Leaves the window's interior, `inset` physical pixels in from every edge, out of the window's
    // shape, and keeps it so while the window is resized.
    std::expected<void, OsError> exclude_interior(NativeWindow window, std::uint32_t inset) override;

    // ScreenCapture
    std::expected<std::vector<MonitorHandle>, OsError> monitors() override;
    std::expected<std::int32_t, OsError> monitor_x(MonitorHandle monitor) override;
    std::expected<std::int32_t, OsError> monitor_y(MonitorHandle monitor) override;
    std::expected<std::uint32_t, OsError> monitor_width(MonitorHandle monitor) override;
    std::expected<std::uint32_t, OsError> monitor_height(MonitorHandle monitor) override;
    std::expected<float, OsError> monitor_scale_factor(MonitorHandle monitor) override;
    std::expected<std::string, OsError> monitor_name(MonitorHandle monitor) override;
    std::expected<std::vector<WindowHandle>, OsError> windows() override;
    std::expected<std::string, OsError> window_title(WindowHandle window) override;
    std::expected<std::string, OsError> window_app_name(WindowHandle window) override;
    std::expected<RgbaImage, OsError> capture_monitor(MonitorHandle monitor) override;
    std::expected<RgbaImage, OsError> capture_area(MonitorHandle monitor, std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width, std::uint32_t height) override;

    // DisplayConfig
    std::expected<MonitorInformation, OsError> monitor_information(MonitorHandle monitor) override;
    std::expected<EffectiveDpi, OsError> effective_dpi(MonitorHandle monitor) override;
    std::expected<std::vector<DisplayPath>, OsError> active_paths() override;
    std::expected<DeviceName, OsError> source_device_name(const DisplayPath& path) override;
    std::expected<FriendlyName, OsError> target_friendly_name(const DisplayPath& path) override;
    std::expected<EdgeRect, OsError> extended_frame_bounds(WindowHandle window) override;

    // DisplayAffinity
    std::expected<void, OsError> set_display_affinity(NativeWindow window, std::uint32_t affinity) override;
    std::expected<std::uint32_t, OsError> display_affinity(NativeWindow window) override;
    std::uint32_t extended_style(NativeWindow window) override;

    // WindowList
    std::expected<std::vector<WindowHandle>, OsError> z_order() override;
    std::uint32_t process_id(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    std::uint32_t current_process_id() override;

    // The topmost top-level window that takes input at a point of the root window (a
    // click-through overlay does not), with its process id and title.
    struct WindowAtPoint {
        WindowHandle window = 0;
        std::uint32_t process_id = 0;
        std::string title;
    };
    [[nodiscard]] std::optional<WindowAtPoint> window_at(std::int32_t x, std::int32_t y);

    // The monitors as read now (tests and tools).
    [[nodiscard]] std::expected<std::vector<MonitorRecord>, OsError> read_monitors();

  private:
    explicit X11Desktop(std::unique_ptr<X11Connection> connection, std::unique_ptr<X11Connection> watcher);

    // Under the connection's lock.
    std::expected<std::vector<MonitorRecord>, OsError> monitors_locked();
    std::expected<MonitorRecord, OsError> monitor_locked(MonitorHandle handle, const char* call);
    std::vector<::Window> stacking_locked(bool* from_window_manager);
    std::uint32_t pid_locked(::Window window);
    bool minimized_locked(::Window window);
    std::optional<std::string> title_locked(::Window window);
    std::expected<RgbaImage, OsError> grab_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                  std::uint32_t height);
    // The label of an overlay of ours whose shape covers part of the area, if any.
    std::optional<NativeWindow> overlay_over_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                    std::uint32_t height);
    std::expected<RgbaImage, OsError> capture_root_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                        std::uint32_t height);
    void watch_shapes();

    std::unique_ptr<X11Connection> connection_;
    bool shm_usable_ = false;

    // The program's windows kept out of captures, and the interiors cut from their shapes.
    std::mutex exclusions_mutex_;
    std::map<NativeWindow, std::uint32_t> affinities_;
    std::map<NativeWindow, std::uint32_t> interiors_;
    std::vector<NativeWindow> to_watch_;

    // Re-shapes an overlay when it is resized, on a connection of its own.
    std::unique_ptr<X11Connection> watcher_;
    int wake_fd_ = -1;
    bool stopping_ = false;
    std::thread watcher_thread_;
};

// Cuts the interior out of the window's bounding shape (or restores the whole window, inset 0).
std::optional<OsError> apply_interior_shape(X11Connection& connection, ::Window window, std::uint32_t inset);

}  // namespace quorvane::os::x11
