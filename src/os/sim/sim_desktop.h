#pragma once

// The simulated desktop: monitors, the top-level windows of other programs, a synthetic screen
// image, display affinity of the program's windows and the input that the low-level hooks see.
// Tests script it through the "sim|" commands of the headless program (sim_desktop_commands.h,
// docs/page-protocol.md); every read the program makes can be switched to fail. The program
// reads it through one facility each (SimScreenCapture, SimDisplayConfig, SimDisplayAffinity,
// SimInputHook, SimWindowList), all over the same desktop.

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
#include <variant>
#include <vector>

#include "os/display_affinity.h"
#include "os/input_hook.h"
#include "os/os_error.h"
#include "os/screen_capture.h"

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

// "<call> failed: <what>", with the code a simulated failure reports (31: ERROR_GEN_FAILURE).
[[nodiscard]] OsError call_failed(std::string_view call, std::string_view what,
                                  OsError::Kind kind = OsError::Kind::failed);
// The same for a monitor, window or path that is not there (any more).
[[nodiscard]] inline OsError call_found_nothing(std::string_view call, std::string_view what) {
    return call_failed(call, what, OsError::Kind::gone);
}
// "<call> failed: simulated failure".
[[nodiscard]] OsError simulated_failure(std::string_view call);

[[nodiscard]] inline bool is_mouse_event(const InputEvent& event) {
    return !std::holds_alternative<KeyPress>(event.kind) && !std::holds_alternative<KeyRelease>(event.kind);
}

class SimDesktop final {
  public:
    // The program's own process id on the simulated desktop.
    static constexpr std::uint32_t program_process_id = 4242;
    // Bounds of a simulated monitor's side, so that a capture stays a reasonable size.
    static constexpr std::uint32_t max_monitor_side = 8192;

    // One primary 1920 x 1080 monitor at (0, 0), 96 DPI, no other windows.
    SimDesktop();
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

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

    // What the desktop holds, as the facilities over it read and change it.
    struct State {
        std::vector<SimMonitor> monitors;
        std::vector<SimWindow> windows;
        std::optional<std::vector<WindowHandle>> z_order;
        std::set<std::string> failing;
        std::map<std::string, std::uint32_t, std::less<>> fail_later;
        std::map<NativeWindow, std::uint32_t> affinities;
        std::map<NativeWindow, std::uint32_t> interiors;
        SimHookErrors hook_errors;

        // Whether the desktop-wide call fails now; a call counted down by fail_later joins
        // `failing` when it is made.
        [[nodiscard]] bool fails(const char* call);
        [[nodiscard]] const SimMonitor* find_monitor(MonitorHandle handle) const;
        [[nodiscard]] const SimWindow* find_window(WindowHandle handle) const;
        // The monitor, or what the read `call` of it answers: no such monitor, or its failure.
        [[nodiscard]] std::expected<const SimMonitor*, OsError> monitor_for(MonitorHandle handle,
                                                                            const char* call) const;
        template <class F>
        [[nodiscard]] auto read_monitor(MonitorHandle handle, const char* call, F read) const
            -> std::expected<std::invoke_result_t<F, const SimMonitor*>, OsError> {
            auto monitor = monitor_for(handle, call);
            if (!monitor) return std::unexpected(monitor.error());
            return read(*monitor);
        }
    };

    // The state under the desktop's lock, for one call of a facility.
    class LockedState {
      public:
        State* operator->() { return &state_; }
        State& operator*() { return state_; }

      private:
        friend class SimDesktop;
        LockedState(std::mutex& mutex, State& state) : lock_(mutex), state_(state) {}
        std::lock_guard<std::mutex> lock_;
        State& state_;
    };
    [[nodiscard]] LockedState lock_state() { return LockedState(mutex_, state_); }

    // The input the low-level hooks see, under its own lock: the hooks the listener installed,
    // and the events fed to them that wait for the message loop.
    struct Input {
        std::mutex mutex;
        std::condition_variable changed;
        InputCallback keyboard_hook;
        InputCallback mouse_hook;
        bool keyboard_hook_tried = false;
        bool mouse_hook_tried = false;
        std::deque<InputEvent> pending;
        std::uint64_t fed = 0;
        std::uint64_t handled = 0;
        bool stopping = false;
    };
    [[nodiscard]] Input& input() { return input_; }

  private:
    mutable std::mutex mutex_;
    State state_;
    Input input_;
};

}  // namespace quorvane::os::sim
