/*
 * Turns shortcuts into passive X11 key grabs and reports their presses and releases to one
 * handler. add() resolves the key to a key code, grabs it and, on the first success, installs a
 * GDK event filter. That filter hands key presses and releases to key_event(), whose answer
 * decides whether GDK still sees the event. The down flag of a grab links the two halves of a
 * keystroke: it reduces auto-repeat to one press and lets a release find its press.
 */
#include "shell/gtk/gtk_key_grabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace quorvane::shell::gtk {

namespace {

// The state bits compared with a grab; locks and mouse buttons stay out. With Caps Lock on,
// Control gives the state 4 | 2 = 6, which this mask reduces to 4, the value stored for Control
// alone.
constexpr unsigned modifier_bits = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

KeySym keysym_of(Key key) {
    const auto n = static_cast<unsigned>(key);
    // The three ranges rely on Key listing digits, letters and function keys without gaps and in
    // keysym order: key_c is key_a + 2, so it gives XK_a + 2, which is XK_c.
    if (key >= Key::digit0 && key <= Key::digit9) return XK_0 + (n - static_cast<unsigned>(Key::digit0));
    if (key >= Key::key_a && key <= Key::key_z) return XK_a + (n - static_cast<unsigned>(Key::key_a));
    if (key >= Key::f1 && key <= Key::f24) return XK_F1 + (n - static_cast<unsigned>(Key::f1));
    switch (key) {
        case Key::space: return XK_space;
        case Key::enter: return XK_Return;
        case Key::tab: return XK_Tab;
        case Key::escape: return XK_Escape;
        case Key::backspace: return XK_BackSpace;
        case Key::delete_key: return XK_Delete;
        case Key::insert: return XK_Insert;
        case Key::home: return XK_Home;
        case Key::end: return XK_End;
        case Key::page_up: return XK_Prior;
        case Key::page_down: return XK_Next;
        case Key::arrow_up: return XK_Up;
        case Key::arrow_down: return XK_Down;
        case Key::arrow_left: return XK_Left;
        case Key::arrow_right: return XK_Right;
        case Key::minus: return XK_minus;
        case Key::equal: return XK_equal;
        case Key::bracket_left: return XK_bracketleft;
        case Key::bracket_right: return XK_bracketright;
        case Key::backslash: return XK_backslash;
        case Key::semicolon: return XK_semicolon;
        case Key::quote: return XK_apostrophe;
        case Key::comma: return XK_comma;
        case Key::period: return XK_period;
        case Key::slash: return XK_slash;
        case Key::backquote: return XK_grave;
        case Key::print_screen: return XK_Print;
        // add() turns NoSymbol into an error before it sends any request to the X server.
        default: return NoSymbol;
    }
}

// Sets only bits that modifier_bits also holds; a bit outside it could not match in key_event().
unsigned modifier_mask(Modifier modifiers) {
    unsigned mask = 0;
    if (has(modifiers, Modifier::shift)) mask |= ShiftMask;
    if (has(modifiers, Modifier::control)) mask |= ControlMask;
    if (has(modifiers, Modifier::alt)) mask |= Mod1Mask;
    if (has(modifiers, Modifier::super)) mask |= Mod4Mask;
    return mask;
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* grabs = static_cast<GtkKeyGrabs*>(data);
    const bool taken = grabs->key_event(event->type == KeyPress, event->xkey.keycode, event->xkey.state,
                                        static_cast<std::uint32_t>(event->xkey.time));
    return taken ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

GtkKeyGrabs::GtkKeyGrabs(GdkDisplay* display, Handler handler) : display_(display), handler_(std::move(handler)) {
    Display* x = gdk_x11_display_get_xdisplay(display_);
    // Which modifier bit Num Lock sits on depends on the keymap, so it is looked up; 0 means no
    // modifier carries it.
    num_lock_mask_ = XkbKeysymToModifiers(x, XK_Num_Lock);
    // A held key repeats as presses only, so one press is one shortcut.
    XkbSetDetectableAutoRepeat(x, True, nullptr);
}

GtkKeyGrabs::~GtkKeyGrabs() {
    // GDK finds the filter by function and data together, so both must equal those given in add().
    if (filtering_) gdk_window_remove_filter(nullptr, filter, this);
    for (const auto& grab : grabs_) ungrab(grab);
}

std::vector<unsigned> GtkKeyGrabs::lock_variants() const {
    std::vector<unsigned> variants{0, LockMask};
    // X matches a passive grab on the exact modifier state, so each lock combination needs its own
    // grab. With Num Lock on bit 16 the list is 0, 2, 16, 18; with a mask of 0 the extra two would
    // only repeat the first two.
    if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
        variants.push_back(num_lock_mask_);
        variants.push_back(num_lock_mask_ | LockMask);
    }
    return variants;
}

void GtkKeyGrabs::ungrab(const Grab& grab) {
    Display* x = gdk_x11_display_get_xdisplay(display_);
    const Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : lock_variants())
        XUngrabKey(x, static_cast<int>(grab.keycode), grab.modifiers | variant, root);
    gdk_x11_display_error_trap_pop_ignored(display_);
}

Result<void> GtkKeyGrabs::add(const Shortcut& shortcut) {
    Display* x = gdk_x11_display_get_xdisplay(display_);
    const KeySym keysym = keysym_of(shortcut.key);
    // XKeysymToKeycode gives 0 when no key of the current keyboard produces the keysym.
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
    if (keycode == 0) {
        return fail(ErrorKind::unavailable,
                    fmt::format("the key of {} has no key code on this display", shortcut.to_string()));
    }
    Grab grab{shortcut, keycode, modifier_mask(shortcut.modifiers), false};
    const Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : lock_variants()) {
        // Not owner_events: the key reaches the root window even while one of ours has the focus.
        XGrabKey(x, keycode, grab.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey only queues a request and returns no verdict. The round trip brings a refusal back
    // while the error trap is still set.
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
        // Some lock variants may have been granted before another was refused; all are released so
        // that no half-working shortcut stays behind.
        ungrab(grab);
        return fail(ErrorKind::os, fmt::format("another program holds the shortcut {}", shortcut.to_string()));
    }
    grabs_.push_back(grab);
    // One filter serves all grabs, so it is added once; the null window makes it see the events of
    // every GDK window.
    if (!filtering_) {
        gdk_window_add_filter(nullptr, filter, this);
        filtering_ = true;
    }
    return {};
}

bool GtkKeyGrabs::key_event(bool press, unsigned keycode, unsigned state, std::uint32_t time) {
    for (auto& grab : grabs_) {
        if (grab.keycode != keycode || (state & modifier_bits) != grab.modifiers) continue;
        // The repeat is still reported as taken, so GDK drops it, but the handler is not called
        // again.
        if (press && grab.down) return true;  // held down
        grab.down = press;
        // Stored before the handler runs, so a window opened in answer can already read this
        // press's time.
        if (press) last_press_time_ = time;
        handler_(grab.shortcut, press ? ShortcutState::pressed : ShortcutState::released);
        return true;
    }
    // A release after the modifiers went up first still ends the press.
    if (!press) {
        // For Control+A with Control let go first, the release of A arrives with state 0 and
        // misses the loop above. Key code and down flag alone identify it here.
        for (auto& grab : grabs_) {
            if (grab.keycode == keycode && grab.down) {
                grab.down = false;
                handler_(grab.shortcut, ShortcutState::released);
                return true;
            }
        }
    }
    return false;
}

}  // namespace quorvane::shell::gtk
