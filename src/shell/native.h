// The operating-system half of the shell's services, one implementation per system
// (shell/posix/ here; shell/win32/ on Windows).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace quorvane::shell::native {

// The per-user configuration base: %APPDATA% (roaming) on Windows; $XDG_CONFIG_HOME when it is
// an absolute path, else $HOME/.config, elsewhere.
[[nodiscard]] Result<std::filesystem::path> config_home();

// This process's command line, the program path first.
[[nodiscard]] std::vector<std::string> command_line();

// While it lives, this process is the one instance of the identifier and receives later starts'
// hand-overs. release() gives the claim up early (before a restart).
class InstanceGuard {
  public:
    virtual ~InstanceGuard() = default;
    virtual void release() = 0;
};

// Called on a thread of the guard with one hand-over message.
using HandoverCallback = std::function<void(std::string message)>;

// Claims the single instance of `identifier` for this user. When another instance holds it,
// hands `handover` (one line of text) to it and answers null: the caller then ends the process.
// A leftover socket of an instance that is gone is taken over.
[[nodiscard]] Result<std::unique_ptr<InstanceGuard>> claim_single_instance(std::string_view identifier,
                                                                           std::string_view handover,
                                                                           HandoverCallback on_handover);

// Starts the program file again (support::executable_path(), so a restart after an update runs the new
// version) with `args`, detached; the caller then ends itself.
[[nodiscard]] Result<void> relaunch(const std::vector<std::string>& args);

}  // namespace quorvane::shell::native
