#include <fmt/format.h>


#include "shell/detail/app_core.h"
#include "shell/native.h"
#include "shell/services/builtin.h"
#include "support/json.h"
#include "support/log.h"

namespace quorvane::shell::services {

namespace {

class SingleInstance final : public Service {
  public:
    explicit SingleInstance(SecondInstanceHandler callback) : callback_(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    Result<InitOutcome> init(const AppHandle& app, const StartInfo& start) override {
        support::json::Ordered handover = {{"args", start.args}, {"cwd", start.cwd}};
        std::weak_ptr<detail::AppCore> weak = app.core();
        auto claim = native::claim_single_instance(
            app.context().config.identifier, support::json::write_compact(handover),
            [weak, callback = callback_](std::string message) { deliver(weak, callback, message); });
        if (!claim) return std::unexpected(std::move(claim.error()));
        if (!*claim) return InitOutcome::end_process;
        guard_ = std::move(*claim);
        return InitOutcome::proceed;
    }

    void shutdown() override {
        if (guard_) guard_->release();
    }

  private:
    static void deliver(const std::weak_ptr<detail::AppCore>& weak, const SecondInstanceHandler& callback,
                        const std::string& message) {
        auto core = weak.lock();
        if (!core) return;
        auto parsed = support::json::parse(message);
        std::vector<std::string> args;
        std::string cwd;
        if (!parsed || !parsed->is_object() || !(*parsed)["args"].is_array() || !(*parsed)["cwd"].is_string()) {
            support::log::warn("quorvane_desktop_lib::shell", "ignored a malformed hand-over from a second start");
            return;
        }
        for (const auto& arg : (*parsed)["args"]) {
            if (!arg.is_string()) return;
            args.push_back(arg.get<std::string>());
        }
        cwd = (*parsed)["cwd"].get<std::string>();
        core->run_on_main([core, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
            // The other services (deep links) see the arguments before the program does.
            core->second_start(args, cwd);
            if (callback) callback(core->app(), std::move(args), std::move(cwd));
        });
    }

    SecondInstanceHandler callback_;
    std::unique_ptr<native::InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Service> make_single_instance(SecondInstanceHandler on_second_start) {
    return std::make_unique<SingleInstance>(std::move(on_second_start));
}

}  // namespace quorvane::shell::services
