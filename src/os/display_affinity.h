#pragma once

// Display affinity of the program's own windows: whether a window is left out of screen captures.
// Backends: os/sim, os/win32 (SetWindowDisplayAffinity, GetWindowDisplayAffinity, GetWindowLongW),
// os/x11 (window shapes: X11 has no exclusion from capture).

#include <cstdint>
#include <expected>

#include "os/os_error.h"

namespace quorvane::os {

// The program's window by its native handle (the shell's `Window::native_handle`).
using NativeWindow = std::uint64_t;

inline constexpr std::uint32_t affinity_none = 0x00;
inline constexpr std::uint32_t affinity_exclude_from_capture = 0x11;

// Thread-safe.
class DisplayAffinity {
  public:
    virtual ~DisplayAffinity() = default;

    [[nodiscard]] virtual std::expected<void, OsError> set_display_affinity(NativeWindow window,
                                                                            std::uint32_t affinity) = 0;
    [[nodiscard]] virtual std::expected<std::uint32_t, OsError> display_affinity(NativeWindow window) = 0;
    // Whether a window with the "exclude from capture" affinity is left out of every screen capture
    // by the system itself (Windows). Where it is not (X11), an overlay must stay off the captured
    // area, or the capture facility takes it off the screen for each grab.
    [[nodiscard]] virtual bool excludes_from_captures() const { return true; }
    // The window's extended style bits (Windows); `unsupported` where windows have none.
    [[nodiscard]] virtual std::expected<std::uint32_t, OsError> extended_style(NativeWindow window) = 0;
    // For an overlay drawn around the captured area: leaves the window's interior, `inset`
    // physical pixels in from every edge, out of the window, so that a capture of the area never
    // sees the window even where the system cannot exclude it (X11). `unsupported` where the
    // display affinity keeps the whole window out of captures instead.
    [[nodiscard]] virtual std::expected<void, OsError> exclude_interior(NativeWindow window, std::uint32_t inset) {
        (void)window;
        (void)inset;
        return std::unexpected(OsError::unsupported("the display affinity keeps the whole window out of captures"));
    }
};

}  // namespace quorvane::os
