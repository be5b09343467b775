// Global shortcuts on X11: passive grabs of the key on the root window, once for each state of
// Caps Lock and Num Lock, so a shortcut works whichever lock is on. Main thread only.
#pragma once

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

    // One key event from the display (core protocol); true when it was a grabbed shortcut.
    bool key_event(bool press, unsigned keycode, unsigned state);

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
};

}  // namespace quorvane::shell::gtk
