// The program's handlers the Builder takes and the application calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/events.h"
#include "shell/invoke.h"
#include "shell/shortcut.h"

namespace quorvane::shell {

class AppHandle;
class Window;

// Called on the main thread with a second start's argument list (the program path first) and
// working folder.
using SecondInstanceHandler = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
using ShortcutHandler = std::function<void(const AppHandle&, const Shortcut&, ShortcutState)>;
using SetupHook = std::function<void(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
// Returns whether it took the command; a command not taken is answered with the shell's
// not-found error. A taken command must answer through request.responder (at once or later).
using InvokeHandler = std::function<bool(const AppHandle&, InvokeRequest& request)>;

}  // namespace quorvane::shell
