/*
 * Keeps a list of overlay windows and raises them when another window covers one. Showing an
 * overlay and seeing a change among the root window's children both lead to restack(), which only
 * queues an idle callback. That callback reads the real stacking order from the X server and
 * raises the overlays if it must.
 */
#include "shell/gtk/gtk_overlay_stack.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace quorvane::shell::gtk {

namespace {

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(native);
    // A window mapped or restacked anywhere on the screen may now cover an overlay.
    if (event->type == MapNotify || event->type == ConfigureNotify || event->type == CirculateNotify)
        static_cast<GtkOverlayStack*>(data)->restack();
    // The event is only observed; GDK still has to process it.
    return GDK_FILTER_CONTINUE;
}

}  // namespace

GtkOverlayStack::GtkOverlayStack(GdkDisplay* display) : display_(display) {}

GtkOverlayStack::~GtkOverlayStack() {
    // The idle source and the filter both hold a bare pointer to this object, so both must be gone
    // before it is.
    if (idle_ != 0) g_source_remove(idle_);
    if (watching_) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

void GtkOverlayStack::watch_root() {
    if (watching_) return;
    watching_ = true;
    GdkWindow* root = gdk_get_default_root_window();
    // Added to the events GDK already selects on the root window, which it keeps.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(root, on_root_event, this);
}

void GtkOverlayStack::shown(GdkWindow* window) {
    watch_root();
    // Removing first keeps each window in the list once and moves one shown again to the end: A,
    // B, A leaves B, A.
    overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), window), overlays_.end());
    overlays_.push_back(window);
    restack();
}

void GtkOverlayStack::hidden(GdkWindow* window) {
    overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), window), overlays_.end());
}

void GtkOverlayStack::restack() {
    if (idle_ != 0 || overlays_.empty()) return;
    // Once per burst of events (a window dragged about restacks it many times).
    idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkOverlayStack*>(data);
            // Cleared before the check, as the source ends with this call; a request made from
            // here on queues a new one.
            self->idle_ = 0;
            self->raise_if_covered();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkOverlayStack::raise_if_covered() {
    // hidden() may have emptied the list since the check was queued.
    if (overlays_.empty()) return;
    Display* x = gdk_x11_display_get_xdisplay(display_);
    std::vector<::Window> ours;
    for (GdkWindow* window : overlays_) ours.push_back(gdk_x11_window_get_xid(window));
    // Windows of other programs can vanish between the query and the calls on them; the trap
    // absorbs the resulting X errors.
    gdk_x11_display_error_trap_push(display_);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    bool covered = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        // Bottom first: covered when a viewable window of another kind lies above the lowest overlay.
        bool above_lowest = false;
        // With the children desktop, overlay A, terminal, overlay B, the desktop is skipped, A
        // sets above_lowest and a viewable terminal then sets covered, which ends the loop.
        for (unsigned i = 0; i < count && !covered; ++i) {
            const bool overlay = std::find(ours.begin(), ours.end(), children[i]) != ours.end();
            if (overlay) {
                above_lowest = true;
                continue;
            }
            if (!above_lowest) continue;
            XWindowAttributes attributes;
            covered = XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
        }
        if (children != nullptr) XFree(children);
    }
    // Raising restacks windows and so brings new root events. The check they queue finds nothing
    // above the overlays and raises nothing, which ends the cycle.
    if (covered) {
        for (GdkWindow* window : overlays_) gdk_window_raise(window);
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
}

}  // namespace quorvane::shell::gtk
