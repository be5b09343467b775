/*
 * Keeps one running process per application identifier and receives the command lines of later
 * starts. init makes the claim with this start's arguments and directory as a JSON message; a
 * start that gets no guard ends, while the holder keeps its guard until shutdown. Messages reach
 * deliver, which checks them and passes them to the service context.
 */
#include "shell/app.h"
#include "shell/log_target.h"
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

    Result<InitOutcome> init(const AppHandle& app, const ServiceContext& context, const StartInfo& start) override {
        support::json::Ordered handover = {{"args", start.args}, {"cwd", start.cwd}};
        // The callback captures copies of the context and the handler, not `this`, so a message
        // needs nothing from the service object; deliver is static for the same reason.
        auto claim = native::claim_single_instance(
            app.context().config.identifier, support::json::write_compact(handover),
            [context, callback = callback_](std::string message) { deliver(context, callback, message); });
        if (!claim) return std::unexpected(std::move(claim.error()));
        // A claim has two layers: an error fails the build, while an empty guard is a normal
        // outcome that ends this process.
        if (!*claim) return InitOutcome::end_process;
        guard_ = std::move(*claim);
        return InitOutcome::proceed;
    }

    void shutdown() override {
        if (guard_) guard_->release();
    }

  private:
    static void deliver(const ServiceContext& context, const SecondInstanceHandler& callback,
                        const std::string& message) {
        auto parsed = support::json::parse(message);
        std::vector<std::string> args;
        std::string cwd;
        if (!parsed || !parsed->is_object() || !(*parsed)["args"].is_array() || !(*parsed)["cwd"].is_string()) {
            support::log::warn(log_target, "ignored a malformed hand-over from a second start");
            return;
        }
        for (const auto& arg : (*parsed)["args"]) {
            // One argument that is not text drops the whole hand-over, so the hooks never see a
            // shortened command line.
            if (!arg.is_string()) return;
            args.push_back(arg.get<std::string>());
        }
        cwd = (*parsed)["cwd"].get<std::string>();
        context.second_start(std::move(args), std::move(cwd), callback);
    }

    SecondInstanceHandler callback_;
    std::unique_ptr<native::InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Service> make_single_instance(SecondInstanceHandler on_second_start) {
    return std::make_unique<SingleInstance>(std::move(on_second_start));
}

}  // namespace quorvane::shell::services
