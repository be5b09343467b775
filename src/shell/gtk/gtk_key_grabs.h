// Global shortcuts on X11: passive grabs of the key on the root window, once for each state of
// Caps Lock and Num Lock, so a shortcut works whichever lock is on. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shell/error.h"
#include "shell/shortcut.h"

typedef struct _GdkDisplay GdkDisplay;

namespace quorvane::shell::gtk {

class GtkKeyGrabs {
  public:
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;

    GtkKeyGrabs(GdkDisplay* display, Handler handler);
    ~GtkKeyGrabs();
    GtkKeyGrabs(const GtkKeyGrabs&) = delete;
    GtkKeyGrabs& operator=(const GtkKeyGrabs&) = delete;

    // Grabs the shortcut's key; an error when the key has no key code here or another program
    // holds the combination.
    [[nodiscard]] Result<void> add(const Shortcut& shortcut);

    // One key event from the display (core protocol) at X time `time`; true when it was a grabbed
    // shortcut.
    bool key_event(bool press, unsigned keycode, unsigned state, std::uint32_t time);

    // The X time of the latest press of a shortcut (0 before the first): the user action that a
    // window brought forward in answer to it presents itself with.
    [[nodiscard]] std::uint32_t last_press_time() const { return last_press_time_; }

  private:
    struct Grab {
        Shortcut shortcut;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool down = false;
    };

    void ungrab(const Grab& grab);
    [[nodiscard]] std::vector<unsigned> lock_variants() const;

    GdkDisplay* display_;
    Handler handler_;
    unsigned num_lock_mask_ = 0;
    std::vector<Grab> grabs_;
    bool filtering_ = false;
    std::uint32_t last_press_time_ = 0;
};

}  // namespace quorvane::shell::gtk
