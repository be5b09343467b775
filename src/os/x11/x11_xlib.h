#pragma once

// Xlib without the event-type macros that share names with the input facility's records
// (KeyPress, ButtonPress, ...). Every file of this backend includes Xlib through here.

#include <X11/Xlib.h>

#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
