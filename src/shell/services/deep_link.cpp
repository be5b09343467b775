/*
 * Keeps the link the program was last opened with and announces each accepted one as an event. A
 * link arrives on the command line of this start or of a second one; both go through take_link,
 * which filters it, stores it in the shared DeepLink and emits the event. The page reads the
 * stored link by command, the program through DeepLink. init has to run before the other hooks,
 * since it creates the state they use.
 */
#include "shell/services/deep_link.h"

#include <algorithm>
#include <cctype>

#include "shell/events.h"
#include "shell/services/builtin.h"
#include "shell/url.h"

namespace quorvane::shell {

namespace json = support::json;

// Returns a copy made under the lock, so a later set_current does not change what the caller
// holds.
std::optional<std::string> DeepLink::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void DeepLink::set_current(std::string url) {
    std::lock_guard lock(mutex_);
    current_ = std::move(url);
}

Result<ListenerId> DeepLink::on_open_url(const AppHandle& app, std::function<void(std::vector<std::string>)> callback) {
    return app.listen(deep_link_event, [callback = std::move(callback)](const json::Ordered& payload) {
        // A delivery that is not a list of links is dropped whole.
        if (!payload.is_array()) return;
        std::vector<std::string> urls;
        // The whole list is checked before the callback runs, so it never sees part of a delivery.
        // An empty list does reach it.
        for (const auto& url : payload) {
            if (!url.is_string()) return;
            urls.push_back(url.get<std::string>());
        }
        callback(std::move(urls));
    });
}

namespace services {

namespace {

constexpr std::string_view settings_shape = R"(deep-link settings must be {"desktop": {"schemes": ["<scheme>", ...]}})";

class DeepLinkService final : public Service {
  public:
    std::string_view name() const override { return "deep-link"; }

    Result<InitOutcome> init(const AppHandle& app, const ServiceContext&, const StartInfo& start) override {
        std::vector<std::string> schemes;
        const auto& plugins = app.context().config.plugins;
        // Without settings the scheme list stays empty, and take_link then accepts no link.
        if (const auto it = plugins.find("deep-link"); it != plugins.end()) {
            const auto& settings = it->second;
            // The order matters: a key is read only after contains has found it.
            if (!settings.is_object() || !settings.contains("desktop") || !settings["desktop"].is_object() ||
                !settings["desktop"].contains("schemes") || !settings["desktop"]["schemes"].is_array()) {
                return fail(ErrorKind::invalid_argument, std::string(settings_shape));
            }
            for (const auto& scheme : settings["desktop"]["schemes"]) {
                if (!scheme.is_string() || scheme.get_ref<const std::string&>().empty()) {
                    return fail(ErrorKind::invalid_argument, std::string(settings_shape));
                }
                std::string lower = scheme.get<std::string>();
                // take_link compares schemes exactly, so "MyApp" in the settings is kept as
                // "myapp". The unsigned char parameter is needed because std::tolower is undefined
                // for negative char values.
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                schemes.push_back(std::move(lower));
            }
        }
        // Has to precede take_link, which reads the schemes from it. The managed state shares this
        // same object.
        state_ = std::make_shared<DeepLink>(std::move(schemes));
        app.manage(state_);
        // A link that comes with this start: kept and announced (nobody listens yet).
        take_link(app, start.args);
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle&, InvokeRequest& request) override {
        if (request.command != "deep-link|get_current") return false;
        const auto current = state_->current();
        // A list of one link, the same form as the event's payload, or null when no link has come.
        request.responder.ok(current ? json::Ordered::array({*current}) : json::Ordered(nullptr));
        return true;
    }

    void on_second_start(const AppHandle& app, const std::vector<std::string>& args, const std::string&) override {
        take_link(app, args);
    }

  private:
    // Only a command line of exactly the program and one link of a configured scheme.
    void take_link(const AppHandle& app, const std::vector<std::string>& args) {
        if (args.size() != 2) return;
        auto url = parse_url(args[1]);
        if (!url) return;
        const auto& schemes = state_->schemes();
        if (std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return;
        // Stored before the event goes out, so a listener that asks for the current link gets the
        // new one.
        state_->set_current(url->text);
        (void)app.emit(deep_link_event, json::Ordered::array({url->text}));
    }

    std::shared_ptr<DeepLink> state_;
};

}  // namespace

std::unique_ptr<Service> make_deep_link() { return std::make_unique<DeepLinkService>(); }

}  // namespace services
}  // namespace quorvane::shell
