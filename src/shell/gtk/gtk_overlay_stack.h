// Keeps the program's overlay windows (override-redirect: no window manager stacks them) above
// every other window: when another top-level window is mapped or restacked over one of them, they
// are raised again, oldest first, so the newest overlay stays on top. Main thread only.
#pragma once

#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;

namespace quorvane::shell::gtk {

class GtkOverlayStack {
  public:
    explicit GtkOverlayStack(GdkDisplay* display);
    ~GtkOverlayStack();
    GtkOverlayStack(const GtkOverlayStack&) = delete;
    GtkOverlayStack& operator=(const GtkOverlayStack&) = delete;

    // An overlay on the screen (mapped), or off it again.
    void shown(GdkWindow* window);
    void hidden(GdkWindow* window);

    // Raises the overlays, once the loop is idle, when any other viewable top-level window lies
    // above one of them.
    void restack();

  private:
    void watch_root();
    void raise_if_covered();

    GdkDisplay* display_;
    std::vector<GdkWindow*> overlays_;  // in the order shown
    bool watching_ = false;
    unsigned idle_ = 0;  // a restack waiting for the loop
};

}  // namespace quorvane::shell::gtk
