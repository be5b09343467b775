/*
 * Registers the wanted global shortcuts at build, passes their events to the program's handler and
 * tells the page whether one is registered. init keeps the shortcuts that could be registered in a
 * second list, and both the page command and the shortcut hook look only there. One that failed to
 * register is therefore reported as not registered.
 */
#include <algorithm>

#include "shell/log_target.h"
#include "shell/services/builtin.h"
#include "support/log.h"

namespace quorvane::shell::services {

namespace {

class GlobalShortcutService final : public Service {
  public:
    GlobalShortcutService(std::vector<Shortcut> shortcuts, ShortcutHandler handler)
        : wanted_(std::move(shortcuts)), handler_(std::move(handler)) {}

    std::string_view name() const override { return "global-shortcut"; }

    Result<InitOutcome> init(const AppHandle&, const ServiceContext& context, const StartInfo&) override {
        for (const auto& shortcut : wanted_) {
            if (auto registered = context.register_shortcut(shortcut); registered) {
                registered_.push_back(shortcut);
            } else {
                // Another program holds it: the program still starts, without that shortcut.
                support::log::warn(log_target, "global shortcut {} is not available: {}", shortcut.to_string(),
                                   registered.error().message);
            }
        }
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle&, InvokeRequest& request) override {
        if (request.command != "global-shortcut|is_registered") return false;
        const auto text = request.args.find("shortcut");
        // A bad argument is answered with an error and still returns true: the command belongs to
        // this service, and false would mean that it does not exist.
        if (text == request.args.end() || !text->is_string()) {
            request.responder.err(invalid_args_message(request.command, "shortcut", "expected a text"));
            return true;
        }
        auto shortcut = parse_shortcut(text->get_ref<const std::string&>());
        if (!shortcut) {
            request.responder.err(shortcut.error());
            return true;
        }
        // The comparison is between parsed Shortcut values, not between spellings.
        request.responder.ok(is_registered(*shortcut));
        return true;
    }

    bool on_shortcut(const AppHandle& app, const Shortcut& shortcut, ShortcutState state) override {
        if (!is_registered(shortcut)) return false;
        // Calling an empty std::function throws, hence the test. The shortcut counts as taken even
        // when there is no handler.
        if (handler_) handler_(app, shortcut, state);
        return true;
    }

  private:
    bool is_registered(const Shortcut& shortcut) const {
        return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
    }

    std::vector<Shortcut> wanted_;
    std::vector<Shortcut> registered_;
    ShortcutHandler handler_;
};

}  // namespace

std::unique_ptr<Service> make_global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler) {
    return std::make_unique<GlobalShortcutService>(std::move(shortcuts), std::move(handler));
}

}  // namespace quorvane::shell::services
