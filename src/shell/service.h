// A service of the shell (single instance, deep links, URL opener, ...). Services initialise at
// build in registration order and own the shell commands "<name>|...".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/shortcut.h"

namespace quorvane::shell {

class AppHandle;
namespace detail {
class AppCore;
}

struct StartInfo {
    std::vector<std::string> args;  // this start's command line, the program path first
    std::string cwd;
};

enum class InitOutcome { proceed, end_process };

// What a service reaches of the shell beyond the application handle. It holds the application
// weakly, so a service may keep it without keeping the application alive; once the application
// has gone its calls fail or do nothing.
class ServiceContext {
  public:
    using SecondStart = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

    explicit ServiceContext(std::weak_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // The application, which exists during every hook of a service; none once it has gone.
    [[nodiscard]] std::optional<AppHandle> app() const;
    // Opens the URL with the backend (the URL opener's scope is the caller's to check).
    [[nodiscard]] Result<void> open_url(const std::string& url) const;
    // At build, before the loop runs.
    [[nodiscard]] Result<void> register_shortcut(const Shortcut& shortcut) const;
    // A second start handed over (any thread): on the main thread every service's second-start
    // hook runs in order, then `then`.
    void second_start(std::vector<std::string> args, std::string cwd, SecondStart then) const;

  private:
    std::weak_ptr<detail::AppCore> core_;
};

class Service {
  public:
    virtual ~Service() = default;
    // The command prefix: "opener" owns "opener|open_url".
    [[nodiscard]] virtual std::string_view name() const = 0;
    // At build; an error fails the build. end_process ends this process with exit code 0. The
    // service may keep `context`.
    virtual Result<InitOutcome> init(const AppHandle& app, const ServiceContext& context, const StartInfo& start) = 0;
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
