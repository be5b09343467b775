#pragma once

// Display affinity of the program's windows on X11, which has no exclusion from capture: the
// affinity is kept for the screen capture, which waits until no window kept out of captures
// covers the area, and an overlay drawn around the captured area has its interior cut out of its
// window shape, kept so while the window is resized (re-shaped on a connection of its own).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "os/display_affinity.h"
#include "os/x11/x11_desktop.h"
#include "support/threads.h"

namespace quorvane::os::x11 {

class X11DisplayAffinity final : public DisplayAffinity {
  public:
    // Opens the connection that watches the overlays' sizes.
    [[nodiscard]] static std::expected<std::shared_ptr<X11DisplayAffinity>, OsError> create(
        std::shared_ptr<X11Desktop> desktop);
    ~X11DisplayAffinity() override;
    X11DisplayAffinity(const X11DisplayAffinity&) = delete;
    X11DisplayAffinity& operator=(const X11DisplayAffinity&) = delete;

    std::expected<void, OsError> set_display_affinity(NativeWindow window, std::uint32_t affinity) override;
    std::expected<std::uint32_t, OsError> display_affinity(NativeWindow window) override;
    // X11 windows have no extended style: unsupported.
    std::expected<std::uint32_t, OsError> extended_style(NativeWindow window) override;
    bool excludes_from_captures() const override { return false; }
    // Leaves the window's interior, `inset` physical pixels in from every edge, out of the window's
    // shape, and keeps it so while the window is resized.
    std::expected<void, OsError> exclude_interior(NativeWindow window, std::uint32_t inset) override;

  private:
    X11DisplayAffinity(std::shared_ptr<X11Desktop> desktop, std::unique_ptr<X11Connection> watcher);
    void watch_shapes();

    std::shared_ptr<X11Desktop> desktop_;

    // The interiors cut from the overlays' shapes, and the overlays the watcher has yet to watch.
    std::mutex mutex_;
    std::map<NativeWindow, std::uint32_t> interiors_;
    std::vector<NativeWindow> to_watch_;
    bool stopping_ = false;

    // Re-shapes an overlay when it is resized, on a connection of its own.
    std::unique_ptr<X11Connection> watcher_;
    int wake_fd_ = -1;
    std::optional<support::threads::JoinHandle<void>> watcher_thread_;
};

// Cuts the interior out of the window's bounding shape (or restores the whole window, inset 0).
std::optional<OsError> apply_interior_shape(X11Connection& connection, ::Window window, std::uint32_t inset);

}  // namespace quorvane::os::x11
