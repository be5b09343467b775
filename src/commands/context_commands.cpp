#include "commands/context_commands.h"

#include <algorithm>

#include "auth/session.h"
#include "commands/small_commands.h"
#include "os/facilities.h"

namespace quorvane::commands {

using Ordered = support::json::Ordered;

Ordered serialize_display(const screenshot::DisplayInfo& display) {
    Ordered object = Ordered::object();
    object["id"] = display.id;
    object["name"] = display.name;
    session::serialize_rect(object, "rect", display.rect);
    object["scale"] = display.scale;
    object["is_primary"] = display.is_primary;
    return object;
}

CommandResult home_context(const shell::AppHandle& app, SettingsState& state) {
    const Settings settings = state.copy();
    const auto facilities = app.try_state<os::Facilities>();
    const std::vector<screenshot::DisplayInfo> displays =
        facilities ? screenshot::list_displays(*facilities) : std::vector<screenshot::DisplayInfo>{};
    const bool selected_listed =
        settings.selected_display && std::any_of(displays.begin(), displays.end(), [&](const auto& display) {
            return display.id == *settings.selected_display;
        });
    const std::optional<auth::Profile> profile = auth::signed_in_profile();

    Ordered object = Ordered::object();
    object["account"] = profile ? auth::serialize_profile(*profile) : Ordered(nullptr);
    object["permissions"] = permissions_object();
    Ordered listed = Ordered::array();
    for (const auto& display : displays) listed.push_back(serialize_display(display));
    object["displays"] = std::move(listed);
    object["savedRegions"] = serialize_saved_regions(listed_saved_regions(settings.saved_regions));
    object["hasLastRegion"] = settings.last_region.has_value();
    object["selectedDisplay"] = selected_listed ? Ordered(*settings.selected_display) : Ordered(nullptr);
    object["defaultIsPublic"] = settings.default_is_public;
    object["defaultTeamAccess"] = settings.default_team_access;
    object["showTrayIcon"] = settings.show_tray_icon;
    object["version"] = app.context().package_info.version.to_string();
    object["platform"] = "windows";
    return object;
}

}  // namespace quorvane::commands
