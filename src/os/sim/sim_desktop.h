#pragma once

// The simulated desktop: monitors, the top-level windows of other programs, a synthetic screen
// image, display affinity of the program's windows and the input that the low-level hooks see.
// Tests script it through the "sim|" commands of the headless program (sim_desktop_commands.h,
// docs/page-protocol.md); every read the program makes can be switched to fail.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "os/display_affinity.h"
#include "os/display_config.h"
#include "os/input_hook.h"
#include "os/screen_capture.h"
#include "os/window_list.h"

namespace quorvane::os::sim {

struct SimMonitor {
    MonitorHandle handle = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    // Effective DPI: the capture facility's scale factor is dpi / 96.
    std::uint32_t dpi = 96;
    bool primary = false;
    // UTF-16 units, without NULs (a lone surrogate makes a name that is not valid UTF-16).
    std::u16string device_name{};
    std::u16string friendly_name{};
    // Whether an active path of the display configuration drives this monitor.
    bool has_path = true;
    // Calls that fail for this monitor: "x", "y", "width", "height", "scale", "name",
    // "monitor_information", "dpi", "source_name", "target_name", "capture".
    std::set<std::string> failing{};
};

struct SimWindow {
    WindowHandle handle = 0;
    std::string title{};
    std::string app_name{};
    std::uint32_t process_id = 1000;
    // The extended frame, physical pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 800;
    std::uint32_t height = 600;
    bool minimized = false;
    bool visible = true;
    // Calls that fail for this window: "frame", "title", "app_name".
    std::set<std::string> failing{};
};

// Why a hook cannot be installed: the system's error code.
struct SimHookErrors {
    std::optional<std::uint32_t> keyboard;
    std::optional<std::uint32_t> mouse;
};

class SimDesktop final : public ScreenCapture,
                         public DisplayConfig,
                         public DisplayAffinity,
                         public InputHook,
                         public WindowList {
  public:
    // The program's own process id on the simulated desktop.
    static constexpr std::uint32_t program_process_id = 4242;
    // Bounds of a simulated monitor's side, so that a capture stays a reasonable size.
    static constexpr std::uint32_t max_monitor_side = 8192;

    // One primary 1920 x 1080 monitor at (0, 0), 96 DPI, no other windows.
    SimDesktop();
    ~SimDesktop() override;

    // The colour of the synthetic screen at a desktop point: red = x mod 256, green = y mod 256,
    // blue = (16 x floor(x / 256) + floor(y / 256)) mod 256, alpha 255.
    [[nodiscard]] static std::array<std::uint8_t, 4> pixel_at(std::int64_t x, std::int64_t y);
    [[nodiscard]] static SimMonitor default_monitor();

    // Scripting (any thread).
    void set_monitors(std::vector<SimMonitor> monitors);
    // Also makes the z-order the windows' order again.
    void set_windows(std::vector<SimWindow> windows);
    // The window manager's z-order listing (topmost first) when it differs from the windows'
    // order; it may name handles of no listed window and leave listed ones out.
    void set_z_order(std::vector<WindowHandle> handles);
    // false when no window has that handle.
    bool move_window(WindowHandle handle, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    // Desktop-wide calls that fail: "monitors", "windows", "active_paths", "z_order",
    // "set_affinity", "get_affinity".
    void set_failing(std::set<std::string> calls);
    // The desktop-wide call succeeds `after` more times, then fails from then on (it joins the
    // set above): what a program sees when, say, a display goes away while it works.
    void fail_later(std::string call, std::uint32_t after);
    void set_hook_errors(SimHookErrors errors);
    [[nodiscard]] std::optional<std::uint32_t> affinity_of(NativeWindow window) const;
    // The inset of the interior cut out of a window, if one was.
    [[nodiscard]] std::optional<std::uint32_t> interior_of(NativeWindow window) const;
    // Hands the events to the installed hooks, in order, on the thread that waits for messages,
    // and waits (at most `limit`) until they have run. Answers how many reached a hook; events
    // for a hook that is not installed reach none.
    // Waits first (at most `limit` as well) until the listener has tried to install both hooks.
    std::size_t feed_input(const std::vector<InputEvent>& events,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Ends the message wait, as a quit message would.
    void post_quit();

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
    std::expected<void, OsError> exclude_interior(NativeWindow window, std::uint32_t inset) override;

    // InputHook
    std::expected<void, OsError> install_keyboard_hook(InputCallback callback) override;
    std::expected<void, OsError> install_mouse_hook(InputCallback callback) override;
    void wait_for_messages() override;

    // WindowList
    std::expected<std::vector<WindowHandle>, OsError> z_order() override;
    std::uint32_t process_id(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    std::uint32_t current_process_id() override;

  private:
    // Under mutex_.
    const SimMonitor* find_monitor(MonitorHandle handle) const;
    const SimWindow* find_window(WindowHandle handle) const;
    std::expected<const SimMonitor*, OsError> monitor_for(MonitorHandle handle, const char* call) const;
    std::expected<RgbaImage, OsError> capture(const SimMonitor& monitor, std::uint32_t x, std::uint32_t y,
                                              std::uint32_t width, std::uint32_t height) const;
    template <class F>
    auto read_monitor(MonitorHandle handle, const char* call, F read) const
        -> std::expected<std::invoke_result_t<F, const SimMonitor*>, OsError>;
    bool fails(const char* call) const;

    mutable std::mutex mutex_;
    std::vector<SimMonitor> monitors_;
    std::vector<SimWindow> windows_;
    std::optional<std::vector<WindowHandle>> z_order_;
    // Mutable: a call counted down in fail_later_ joins failing_ when it is made.
    mutable std::set<std::string> failing_;
    mutable std::map<std::string, std::uint32_t, std::less<>> fail_later_;
    std::map<NativeWindow, std::uint32_t> affinities_;
    std::map<NativeWindow, std::uint32_t> interiors_;
    SimHookErrors hook_errors_;

    // Input, under input_mutex_.
    std::mutex input_mutex_;
    std::condition_variable input_cv_;
    InputCallback keyboard_hook_;
    InputCallback mouse_hook_;
    bool keyboard_hook_tried_ = false;
    bool mouse_hook_tried_ = false;
    std::deque<InputEvent> pending_input_;
    std::uint64_t input_fed_ = 0;
    std::uint64_t input_handled_ = 0;
    bool stopping_ = false;
};

}  // namespace quorvane::os::sim
