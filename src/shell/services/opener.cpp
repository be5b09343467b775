/*
 * Opens a URL through the backend when the opener's scope in the permissions allows it. The page
 * command and the program's own calls share Opener::open_url, so the same scope check applies to
 * both; the command adds argument checks and turns the result into an answer. The Opener in the
 * managed state carries the service context that reaches the backend, and init puts it there.
 */
#include "shell/services/opener.h"

#include <fmt/format.h>

#include <algorithm>

#include "shell/permissions.h"
#include "shell/services/builtin.h"
#include "shell/url.h"

namespace quorvane::shell {

namespace {

// An entry that is not an object with a text "url" is skipped, in the deny list as in the allow
// list.
bool scope_matches(const std::vector<support::json::Value>& entries, std::string_view url) {
    return std::any_of(entries.begin(), entries.end(), [url](const support::json::Value& entry) {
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
    // Deny is tested first and wins over allow; a missing scope or an empty allow list refuses
    // every URL. The parsed text is both what is matched here and what is opened below.
    if (scope == scopes.end() || scope_matches(scope->second.deny, parsed->text) ||
        !scope_matches(scope->second.allow, parsed->text)) {
        return fail(ErrorKind::refused,
                    fmt::format("the URL opener may not open \"{}\": not in its allowed scope", url));
    }
    const auto opener = app.try_state<Opener>();
    if (!opener) return fail(ErrorKind::unavailable, "the URL opener service is not registered");
    return opener->context_.open_url(parsed->text);
}

namespace services {

namespace {

class OpenerService final : public Service {
  public:
    std::string_view name() const override { return "opener"; }
    Result<InitOutcome> init(const AppHandle& app, const ServiceContext& context, const StartInfo&) override {
        app.manage(std::make_shared<Opener>(context));
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle& app, InvokeRequest& request) override {
        if (request.command != "opener|open_url") return false;
        const auto url = request.args.find("url");
        if (url == request.args.end() || !url->is_string()) {
            request.responder.err(invalid_args_message(request.command, "url", "expected a text"));
            return true;
        }
        // A null "with" counts as not given. Any other value is refused rather than ignored, since
        // the link would otherwise open in an application the page did not ask for.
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

}  // namespace

std::unique_ptr<Service> make_opener() { return std::make_unique<OpenerService>(); }

}  // namespace services
}  // namespace quorvane::shell
