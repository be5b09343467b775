#include "lib/setup_app_state.h"

#include "api/api_client.h"
#include "auth/account.h"
#include "commands/settings.h"
#include "config/app_identity.h"
#include "deeplink/link_handler.h"
#include "lib/app_logger.h"
#include "listener/click_channel.h"
#include "listener/input_listener.h"
#include "session/click_worker.h"
#include "session/recorder.h"
#include "session/upload_spool.h"
#include "support/executable_path.h"
#include "support/text.h"

namespace quorvane::lib {

void setup_app_state(const shell::AppHandle& app, std::shared_ptr<os::Facilities> facilities) {
    // The OS facilities this executable runs on, for the modules that reach the desktop.
    const std::shared_ptr<os::InputHook> input_hook = facilities ? facilities->input_hook : nullptr;
    app.manage(std::move(facilities));

    install_app_logger();

    const shell::Context& context = app.context();
    api::set_app_version(context.package_info.version.to_string());
    const auto path = support::executable_path_text();
    config::set_app_identity(config::AppIdentity{
        .product_name = context.package_info.name,
        .identifier = context.config.identifier,
        .executable_path = path ? support::text::to_lower(*path) : std::string(),
    });

    // Stored session: from the credential store into the session slot (silently signed out when
    // it cannot be read; an unreadable text is deleted).
    if (const auto os_facilities = app.try_state<os::Facilities>())
        auth::set_credential_store(os_facilities->credential_store);
    auth::load_stored_session();

    // Deep links: every delivery of "deep-link://new-url" goes to handle_deep_link.
    deeplink::register_deep_link_listener(app);

    // The settings and the shared Recorder live in managed state for the rest of the process.
    app.manage(std::make_shared<commands::SettingsState>(commands::load_settings(app)));
    auto recorder = session::Recorder::create(app);
    app.manage(recorder);
    // Screenshots a run that ended mid-capture kept for their uploads are not this run's.
    session::upload_spool().remove_leftovers();

    // The click channel: the listener's hooks send every left press, the click worker receives.
    auto [clicks_out, clicks_in] = listener::make_click_channel();
    if (input_hook) listener::start_input_listener(input_hook, std::move(clicks_out));
    session::start_click_worker(std::move(clicks_in), std::move(recorder), app.try_state<os::Facilities>());
}

}  // namespace quorvane::lib
