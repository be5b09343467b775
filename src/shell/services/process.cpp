#include <cstdint>

#include "shell/services/builtin.h"

namespace quorvane::shell::services {

namespace {

class ProcessService final : public Service {
  public:
    std::string_view name() const override { return "process"; }
    Result<InitOutcome> init(const AppHandle&, const StartInfo&) override { return InitOutcome::proceed; }

    bool handle_command(const AppHandle& app, InvokeRequest& request) override {
        if (request.command == "process|exit") {
            int code = 0;
            if (const auto it = request.args.find("code"); it != request.args.end() && !it->is_null()) {
                if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN || it->get<std::int64_t>() > INT32_MAX) {
                    request.responder.err(invalid_args_message(request.command, "code", "expected a 32-bit integer"));
                    return true;
                }
                code = static_cast<int>(it->get<std::int64_t>());
            }
            request.responder.ok(nullptr);
            app.exit(code);
            return true;
        }
        if (request.command == "process|restart") {
            request.responder.ok(nullptr);
            app.restart();
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Service> make_process() { return std::make_unique<ProcessService>(); }

}  // namespace quorvane::shell::services
