#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "shell/permissions.h"
#include "shell/runtime.h"
#include "shell/services.h"
#include "shell/services/builtin.h"
#include "shell/url.h"

namespace quorvane::shell {

namespace {

bool scope_matches(const std::vector<nlohmann::json>& entries, std::string_view url) {
    return std::any_of(entries.begin(), entries.end(), [url](const nlohmann::json& entry) {
        return entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
               glob_match(entry["url"].get_ref<const std::string&>(), url);
    });
}

}  // namespace

Result<void> Opener::open_url(const AppHandle& app, std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return fail(ErrorKind::invalid_argument, parsed.error());
    const auto& scopes = app.context().permissions.global_scopes;
    const auto scope = scopes.find("opener");
    if (scope == scopes.end() || scope_matches(scope->second.deny, parsed->text) ||
        !scope_matches(scope->second.allow, parsed->text)) {
        return fail(ErrorKind::refused, fmt::format("the URL opener may not open \"{}\": not in its allowed scope", url));
    }
    return app.runtime().open_url(parsed->text);
}

namespace services {

namespace {

class OpenerService final : public Service {
  public:
    std::string_view name() const override { return "opener"; }
    Result<InitOutcome> init(const AppHandle&, const StartInfo&) override { return InitOutcome::proceed; }

    bool handle_command(const AppHandle& app, InvokeRequest& request) override {
        if (request.command != "opener|open_url") return false;
        const auto url = request.args.find("url");
        if (url == request.args.end() || !url->is_string()) {
            request.responder.err(invalid_args_message(request.command, "url", "expected a text"));
            return true;
        }
        if (const auto with = request.args.find("with"); with != request.args.end() && !with->is_null()) {
            request.responder.err("the URL opener opens links only with the system's default application");
            return true;
        }
        if (auto opened = Opener::open_url(app, url->get_ref<const std::string&>()); opened) {
            request.responder.ok(nullptr);
        } else {
            request.responder.err(opened.error().message);
        }
        return true;
    }
};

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

class GlobalShortcutService final : public Service {
  public:
    GlobalShortcutService(std::vector<Shortcut> shortcuts, ShortcutHandler handler)
        : wanted_(std::move(shortcuts)), handler_(std::move(handler)) {}

    std::string_view name() const override { return "global-shortcut"; }

    Result<InitOutcome> init(const AppHandle& app, const StartInfo&) override {
        for (const auto& shortcut : wanted_) {
            if (auto registered = app.runtime().register_shortcut(shortcut); registered) {
                registered_.push_back(shortcut);
            } else {
                // Another program holds it: the program still starts, without that shortcut.
                std::fprintf(stderr, "shell: global shortcut %s is not available: %s\n", shortcut.to_string().c_str(),
                             registered.error().message.c_str());
            }
        }
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle&, InvokeRequest& request) override {
        if (request.command != "global-shortcut|is_registered") return false;
        const auto text = request.args.find("shortcut");
        if (text == request.args.end() || !text->is_string()) {
            request.responder.err(invalid_args_message(request.command, "shortcut", "expected a text"));
            return true;
        }
        auto shortcut = parse_shortcut(text->get_ref<const std::string&>());
        if (!shortcut) {
            request.responder.err(shortcut.error());
            return true;
        }
        request.responder.ok(is_registered(*shortcut));
        return true;
    }

    bool on_shortcut(const AppHandle& app, const Shortcut& shortcut, ShortcutState state) override {
        if (!is_registered(shortcut)) return false;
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

std::unique_ptr<Service> make_opener() { return std::make_unique<OpenerService>(); }
std::unique_ptr<Service> make_process() { return std::make_unique<ProcessService>(); }
std::unique_ptr<Service> make_updater() { return std::make_unique<UpdaterService>(); }
std::unique_ptr<Service> make_global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler) {
    return std::make_unique<GlobalShortcutService>(std::move(shortcuts), std::move(handler));
}

}  // namespace services
}  // namespace quorvane::shell
