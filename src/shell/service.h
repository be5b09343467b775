// A service of the shell (single instance, deep links, URL opener, ...). Services initialise at
// build in registration order and own the shell commands "<name>|...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/shortcut.h"

namespace quorvane::shell {

struct StartInfo {
    std::vector<std::string> args;  // this start's command line, the program path first
    std::string cwd;
};

enum class InitOutcome { proceed, end_process };

class Service {
  public:
    virtual ~Service() = default;
    // The command prefix: "opener" owns "opener|open_url".
    [[nodiscard]] virtual std::string_view name() const = 0;
    // At build; an error fails the build. end_process ends this process with exit code 0.
    virtual Result<InitOutcome> init(const AppHandle& app, const StartInfo& start) = 0;
    // False for the headless program's test commands, which are answered without the
    // permission list.
    [[nodiscard]] virtual bool checks_permissions() const { return true; }
    // A permitted call of one of its commands, on the main thread; false when it has no such command.
    virtual bool handle_command(const AppHandle&, InvokeRequest&) { return false; }
    // A second start handed over, before the program's callback (main thread).
    virtual void on_second_start(const AppHandle&, const std::vector<std::string>&, const std::string&) {}
    // A global shortcut (main thread); true when this service took it.
    virtual bool on_shortcut(const AppHandle&, const Shortcut&, ShortcutState) { return false; }
    // The loop has ended or the program restarts.
    virtual void shutdown() {}
};

}  // namespace quorvane::shell
