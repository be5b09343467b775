#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "shell/services/builtin.h"
#include "shell/url.h"

namespace quorvane::shell::services {

namespace {

constexpr std::string_view updater_shape =
    R"(updater settings must be {"endpoints": ["https://..."], "pubkey": "<minisign public key, base64>"})";

// Holds the updater's settings; checking and installing are not offered by this build yet.
class UpdaterService final : public Service {
  public:
    std::string_view name() const override { return "updater"; }

    Result<InitOutcome> init(const AppHandle& app, const StartInfo&) override {
        const auto& plugins = app.context().config.plugins;
        const auto it = plugins.find("updater");
        if (it == plugins.end()) return fail(ErrorKind::invalid_argument, "the updater has no settings");
        const auto& settings = it->second;
        if (!settings.is_object() || !settings.contains("endpoints") || !settings["endpoints"].is_array() ||
            settings["endpoints"].empty() || !settings.contains("pubkey") || !settings["pubkey"].is_string() ||
            settings["pubkey"].get_ref<const std::string&>().empty()) {
            return fail(ErrorKind::invalid_argument, std::string(updater_shape));
        }
        for (const auto& endpoint : settings["endpoints"]) {
            if (!endpoint.is_string()) return fail(ErrorKind::invalid_argument, std::string(updater_shape));
            auto url = parse_url(endpoint.get_ref<const std::string&>());
            if (!url || url->scheme != "https") {
                return fail(ErrorKind::invalid_argument,
                            fmt::format("updater endpoint \"{}\" is not an https address", endpoint.get<std::string>()));
            }
        }
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle&, InvokeRequest& request) override {
        static constexpr std::string_view commands[] = {"updater|check", "updater|download", "updater|download_and_install",
                                                        "updater|install"};
        if (std::find(std::begin(commands), std::end(commands), request.command) == std::end(commands)) return false;
        request.responder.err("updater unavailable: this build cannot check for or install updates");
        return true;
    }
};

}  // namespace

std::unique_ptr<Service> make_updater() { return std::make_unique<UpdaterService>(); }

}  // namespace quorvane::shell::services
