/*
 * Keeps the settings in memory and in settings.json. Loading never fails outright: a file that
 * cannot be read or parsed gives the defaults and a flag that it must be kept aside. A save builds
 * the text, checks its size, moves such a file away if the flag is set, and only then writes.
 * Changes made through change_settings run on a copy under the state's file lock; one that would
 * make the file too large is dropped, while one that merely fails to reach the disk stays in
 * memory.
 */
#include "commands/settings.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>

#include "support/durable_file.h"
#include "support/log.h"

namespace quorvane::commands {

namespace json = support::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::commands";
// Stands between the file's name and the time stamp; the clean-up of older kept files finds them
// by name plus this infix.
constexpr std::string_view unreadable_infix = ".unreadable-";

json::Result<SavedRegion> read_saved_region(const json::Value& value) {
    json::RecordReader record(value, "SavedRegion", {"name", "displayId", "rect"});
    SavedRegion region{record.string("name"), record.u32("displayId"), record.required("rect", read_rect)};
    return record.finish(std::move(region));
}

json::Result<Settings> read_settings(const json::Value& value) {
    json::RecordReader record(
        value, "Settings",
        {"savedRegions", "lastRegion", "selectedDisplay", "defaultIsPublic", "defaultTeamAccess", "showTrayIcon"});
    const Settings defaults;
    // Filled by position, so the order must be that of the fields in Settings. Exchanging the two
    // booleans would still compile and silently swap their meaning. The last argument of each call
    // is the fallback, taken from a default Settings.
    Settings settings{
        record.or_default("savedRegions", json::list_of(read_saved_region), defaults.saved_regions),
        record.or_default("lastRegion", json::optional_of(read_saved_region), defaults.last_region),
        record.or_default("selectedDisplay", json::optional_of(json::read_u32), defaults.selected_display),
        record.or_default("defaultIsPublic", json::read_bool, defaults.default_is_public),
        record.or_default("defaultTeamAccess", json::read_i64, defaults.default_team_access),
        record.or_default("showTrayIcon", json::read_bool, defaults.show_tray_icon),
    };
    return record.finish(std::move(settings));
}

// One NaN or infinity among the four numbers is enough to fail.
bool is_finite(const session::Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h);
}

}  // namespace

// Checks only the shape of the record. Size limits belong to the callers, since the same reader
// serves saved regions and the selector's choice.
json::Result<session::Rect> read_rect(const json::Value& value) {
    json::RecordReader record(value, "Rect", {"x", "y", "w", "h"});
    session::Rect rect{record.f64("x"), record.f64("y"), record.f64("w"), record.f64("h")};
    return record.finish(rect);
}

// The keys must stay the ones read_saved_region accepts, because this output is read back at the
// next start.
json::Ordered serialize_saved_region(const SavedRegion& region) {
    json::Ordered object = json::Ordered::object();
    object["name"] = region.name;
    object["displayId"] = region.display_id;
    session::serialize_rect(object, "rect", region.rect);
    return object;
}

json::Ordered serialize_saved_regions(const std::vector<SavedRegion>& regions) {
    // Starts as an array, so that no regions give [] and not null.
    json::Ordered list = json::Ordered::array();
    for (const SavedRegion& region : regions) list.push_back(serialize_saved_region(region));
    return list;
}

std::string settings_file_text(const Settings& settings) {
    // A non-finite number would be written as null, which the reader rejects, and the whole file
    // would be lost at the next start; such a region is left out instead.
    json::Ordered regions = json::Ordered::array();
    for (const SavedRegion& region : settings.saved_regions) {
        // Only the file text loses such a region; the Settings passed in keep it.
        if (is_finite(region.rect)) regions.push_back(serialize_saved_region(region));
    }
    json::Ordered object = json::Ordered::object();
    object["savedRegions"] = std::move(regions);
    // Null stands both for no last region and for one with a non-finite number; the reader takes
    // the field as optional.
    object["lastRegion"] = settings.last_region && is_finite(settings.last_region->rect)
                               ? serialize_saved_region(*settings.last_region)
                               : json::Ordered(nullptr);
    object["selectedDisplay"] = json::or_null(settings.selected_display);
    object["defaultIsPublic"] = settings.default_is_public;
    object["defaultTeamAccess"] = settings.default_team_access;
    object["showTrayIcon"] = settings.show_tray_icon;
    return json::write_pretty(object);
}

// Drops the parser's message: the caller learns only that the text is not valid settings.
std::optional<Settings> parse_settings(std::string_view text) {
    auto settings = json::parse_with(text, read_settings);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

LoadedSettings read_settings_file(const fs::path& path) {
    // Whatever is at the path, a read that fails gives the defaults: start-up must not end here.
    const auto text = support::read_small_file(path, max_settings_file_size);
    if (!text) {
        // Only a regular file holds settings worth keeping; a missing file is no fault.
        std::error_code error;
        // status follows links, so a link to a regular file counts as one. With the error argument
        // a failed query does not throw and simply yields false.
        const bool regular = fs::is_regular_file(fs::status(path, error));
        if (regular)
            support::log::warn(log_target, "settings.json could not be read ({}); using the defaults", text.error());
        // The flag is true only when a file exists whose content would be lost by a later save.
        return {Settings{}, regular};
    }
    auto settings = parse_settings(*text);
    if (!settings) {
        support::log::warn(log_target, "settings.json is not valid settings; using the defaults");
        // The text was read but not understood, so the file is marked to be kept before the first
        // save replaces it.
        return {Settings{}, true};
    }
    return {std::move(*settings), false};
}

// For callers that need the values alone; whether the file must be kept aside is lost here.
Settings load_settings_file(const fs::path& path) { return read_settings_file(path).settings; }

std::expected<fs::path, std::string> keep_unreadable_settings_file(const fs::path& path) {
    // The rename and the clean-up below work on the path returned here and in its folder, which
    // need not be the folder of the path passed in.
    const fs::path file = support::link_target_of(path);
    const fs::path folder = file.parent_path();
    const std::string prefix = file.filename().string() + std::string(unreadable_infix);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // UTC and fixed-width fields from year to second make the order of names the order of time,
    // whatever the local clock does.
    const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(now));
    // Names sort by time; two within a second get a count.
    fs::path kept = folder / (prefix + stamp);
    std::error_code error;
    // symlink_status sees a link itself, so even a dangling one counts as a taken name. The count
    // is padded to three digits to keep -010 after -009 in the sort.
    for (int n = 2; fs::exists(fs::symlink_status(kept, error)) && n < 1000; ++n)
        kept = folder / fmt::format("{}{}-{:03}", prefix, stamp, n);
    if (fs::rename(file, kept, error); error) return std::unexpected(error.message());

    std::vector<fs::path> older;
    // A bare file name has an empty parent, which cannot be listed, so the current folder is used.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error)) {
        if (entry.path().filename().string().starts_with(prefix) && entry.is_regular_file(error))
            older.push_back(entry.path());
    }
    std::sort(older.begin(), older.end());
    // Removes from the oldest end: with five files and a limit of three, indexes 0 and 1 go. The
    // sum is on the left because older.size() minus the limit would wrap around when there are
    // fewer files than the limit.
    for (std::size_t i = 0; i + kept_unreadable_files < older.size(); ++i) fs::remove(older[i], error);
    return kept;
}

namespace {

// Returns std::unexpected itself, so each function below can return it directly, with the shared
// prefix in front of the reason.
std::unexpected<std::string> save_failure(std::string_view reason) {
    return std::unexpected(fmt::format("{}{}", save_failed_prefix, reason));
}

std::expected<void, std::string> refuse_if_too_large(const std::string& text) {
    // Uses the same limit as read_settings_file, and a text of exactly that size still passes. The
    // shift in the message turns bytes into MiB: 1048576 >> 20 is 1.
    if (text.size() <= max_settings_file_size) return {};
    return save_failure(fmt::format(
        "they would take more than {} MiB, more than Quorvane reads back. Use shorter names or delete a saved region.",
        max_settings_file_size >> 20));
}

std::expected<void, std::string> write_settings_text(const fs::path& path, const std::string& text) {
    std::error_code ignored;
    // The result is not examined, because without the folder the write that follows fails and
    // reports the reason.
    fs::create_directories(path.parent_path(), ignored);
    if (auto written = support::replace_file_durably(path, text); !written)
        return save_failure(fmt::format("{}. Your changes are kept until Quorvane closes.", written.error()));
    return {};
}

// The save itself, with the state's lock held: the unreadable file first goes aside, so that the
// user's old settings are never written over.
std::expected<void, std::string> save_locked(const shell::AppHandle& app, const std::string& text,
                                             bool& keep_file_aside) {
    const auto path = settings_path(app);
    if (!path) return save_failure("the folder for them is not known on this system.");
    if (keep_file_aside) {
        std::error_code error;
        // Asked again now, because the file may have been removed since the start; then there is
        // nothing to keep.
        if (fs::is_regular_file(fs::status(*path, error))) {
            auto kept = keep_unreadable_settings_file(*path);
            // On failure the function returns before the write and leaves the flag set, so the
            // next save tries again to keep the file.
            if (!kept) {
                return save_failure(fmt::format(
                    "the settings file that could not be read could not be kept aside ({}), so it was left as it is.",
                    kept.error()));
            }
            support::log::warn(log_target, "settings.json could not be read at start; kept it as {} before saving",
                               kept->string());
        }
        // Cleared before the write and whatever its outcome: the old file is already out of the
        // way, and a later save must not set aside a good file written by this program.
        keep_file_aside = false;
    }
    return write_settings_text(*path, text);
}

}  // namespace

// Works on a bare path, without the state's lock or the step that keeps an unreadable file aside.
std::expected<void, std::string> save_settings_file(const fs::path& path, const Settings& settings) {
    const std::string text = settings_file_text(settings);
    if (auto fits = refuse_if_too_large(text); !fits) return fits;
    return write_settings_text(path, text);
}

std::vector<SavedRegion> listed_saved_regions(const std::vector<SavedRegion>& regions) {
    std::vector<SavedRegion> listed;
    listed.reserve(regions.size());
    for (const SavedRegion& region : regions) {
        // A region saved under the reserved name of the last region stays in the settings but is
        // left out of the list.
        if (region.name != last_region_name) listed.push_back(region);
    }
    return listed;
}

std::optional<std::filesystem::path> settings_path(const shell::AppHandle& app) {
    auto folder = app.config_dir();
    // No configuration folder means no path: loading then gives default values, and saving reports
    // an error.
    if (!folder) return std::nullopt;
    return *folder / "settings.json";
}

LoadedSettings load_settings(const shell::AppHandle& app) {
    const auto path = settings_path(app);
    if (!path) return {};
    return read_settings_file(*path);
}

std::expected<void, std::string> save_settings(const shell::AppHandle& app, SettingsState& state) {
    // The lock is held through the write so that a later save can never be overtaken by an
    // earlier one.
    return state.with_file_lock(
        [&app](const Settings& settings, bool& keep_file_aside) -> std::expected<void, std::string> {
            // The text is built inside the lock too, so what is written matches the settings at
            // that moment.
            const std::string text = settings_file_text(settings);
            if (auto fits = refuse_if_too_large(text); !fits) return fits;
            return save_locked(app, text, keep_file_aside);
        });
}

std::expected<void, std::string> change_settings(const shell::AppHandle& app, SettingsState& state,
                                                 const std::function<void(Settings&)>& change) {
    return state.with_file_lock([&](Settings& settings, bool& keep_file_aside) -> std::expected<void, std::string> {
        // The change is tried on a copy, so that a result too large for the file leaves the
        // settings in memory as they were.
        Settings next = settings;
        // Runs with the lock held, so the callback should work only on the Settings it is given
        // and not go back to the state.
        change(next);
        const std::string text = settings_file_text(next);
        // A file the reader would refuse would lose every setting at the next start.
        if (auto fits = refuse_if_too_large(text); !fits) return fits;
        // Taken over before the write: if the disk fails, the new values stay in use and the next
        // successful save includes them.
        settings = std::move(next);
        return save_locked(app, text, keep_file_aside);
    });
}

CommandResult get_guide_defaults(SettingsState& state) {
    // Both values are copied under one lock, so the answer cannot mix an old one with a new one.
    const auto [is_public, team_access] = state.with_lock([](const Settings& settings) {
        return std::pair{settings.default_is_public, settings.default_team_access};
    });
    json::Ordered answer = json::Ordered::object();
    answer["isPublic"] = is_public;
    answer["teamAccess"] = team_access;
    return answer;
}

CommandResult set_guide_defaults(const shell::AppHandle& app, SettingsState& state, bool is_public,
                                 std::int64_t team_access) {
    const bool known =
        team_access == team_access_none || team_access == team_access_view || team_access == team_access_edit;
    auto saved = change_settings(app, state, [&](Settings& settings) {
        settings.default_is_public = is_public;
        // A number that matches none of the three known levels is not refused; team_access_edit is
        // stored in its place.
        settings.default_team_access = known ? team_access : team_access_edit;
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return null_answer();
}

CommandResult set_tray_visible(const shell::AppHandle&, SettingsState&, bool) { return null_answer(); }

CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state, const std::string& name) {
    // Written even when nothing matched, like every other change.
    auto saved = change_settings(app, state, [&name](Settings& settings) {
        // Erases every region with this name, and none is also a success.
        std::erase_if(settings.saved_regions, [&name](const SavedRegion& region) { return region.name == name; });
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Read back under a new lock after the change, so the answer shows the settings as they are
    // now, without the reserved name.
    const auto remaining =
        state.with_lock([](const Settings& settings) { return listed_saved_regions(settings.saved_regions); });
    return serialize_saved_regions(remaining);
}

}  // namespace quorvane::commands
