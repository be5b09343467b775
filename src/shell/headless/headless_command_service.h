// A service of test commands "<name>|<command>", which the headless program registers with its
// shell: the backend's "headless|..." and the simulated desktop's "sim|...". They exist only in
// that program and are answered without the permission list.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "shell/service.h"

namespace quorvane::shell::headless {

class HeadlessCommandService final : public Service {
  public:
    // Runs on the main thread (it must not wait for the main thread); answers a JSON value or an
    // error message.
    using Handler = std::function<std::expected<support::json::Ordered, std::string>(const InvokeRequest& request)>;

    // `what` names the commands in the answer for one that is not registered
    // ("simulated-desktop command sim|foo is not registered").
    HeadlessCommandService(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {}

    // Registers (or replaces) "<name>|<command>"; before the application is built.
    void add(const std::string& command, Handler handler) { handlers_[command] = std::move(handler); }

    std::string_view name() const override { return name_; }
    bool checks_permissions() const override { return false; }
    Result<InitOutcome> init(const AppHandle&, const ServiceContext&, const StartInfo&) override {
        return InitOutcome::proceed;
    }
    bool handle_command(const AppHandle& app, InvokeRequest& request) override;

  private:
    std::string name_;
    std::string what_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace quorvane::shell::headless
