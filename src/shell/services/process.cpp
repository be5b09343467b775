#include <cstdint>

#include "shell/app.h"
#include "shell/services/builtin.h"

namespace quorvane::shell::services {

namespace {

class ProcessService final : public Service {
  public:
    std::string_view name() const override { return "process"; }
    Result<InitOutcome> init(const AppHandle&, const ServiceContext&, const StartInfo&) override {
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle& app, InvokeRequest& request) override {
        if (request.command == "process|exit") {
            int code = 0;
            if (const auto it = request.args.find("code"); it != request.args.end() && !it->is_null()) {
                // What a process can report as its exit status. Non-negative integers are unsigned
                // in the JSON value; anything else (negative, fractional, huge) is refused before
                // it could wrap into another status.
                if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 255) {
                    request.responder.err(
                        invalid_args_message(request.command, "code", "expected an exit code from 0 to 255"));
                    return true;
                }
                code = static_cast<int>(it->get<std::uint64_t>());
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
