#pragma once

// The user's settings: the record, its lock, and settings.json in the per-user configuration folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_binding.h"
#include "session/state.h"
#include "shell/app.h"
#include "support/json.h"

namespace quorvane::commands {

// The name that `lastRegion` carries; saved regions with exactly this name are kept but never listed.
inline constexpr std::string_view last_region_name = "__last";

struct SavedRegion {
    std::string name;
    std::uint32_t display_id = 0;
    // Physical pixels, desktop coordinates.
    session::Rect rect;

    friend bool operator==(const SavedRegion&, const SavedRegion&) = default;
};

inline constexpr std::int64_t team_access_none = 0;
inline constexpr std::int64_t team_access_view = 10;
inline constexpr std::int64_t team_access_edit = 20;

// Fields in file order.
struct Settings {
    std::vector<SavedRegion> saved_regions;
    std::optional<SavedRegion> last_region;
    std::optional<std::uint32_t> selected_display;
    bool default_is_public = true;
    std::int64_t default_team_access = team_access_edit;
    bool show_tray_icon = true;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// What start-up read of settings.json.
struct LoadedSettings {
    Settings settings;
    // A regular file was there but did not read (unreadable, too large, not UTF-8, invalid): the
    // settings are the defaults, and the file is kept aside before the first save replaces it.
    bool unreadable = false;
};

// The settings under one lock, kept in the shell's managed state for the whole process. The lock is
// not reentrant: release it before `save_settings` or `change_settings`, which take it themselves.
class SettingsState {
  public:
    explicit SettingsState(Settings settings = {}) : settings_(std::move(settings)) {}
    explicit SettingsState(LoadedSettings loaded)
        : settings_(std::move(loaded.settings)), keep_file_aside_(loaded.unreadable) {}

    SettingsState(const SettingsState&) = delete;
    SettingsState& operator=(const SettingsState&) = delete;

    [[nodiscard]] Settings copy() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    // Runs `f` with the settings while holding the lock; keep `f` short and free of I/O.
    template <typename F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(settings_);
    }

    // As with_lock, with the file's note as well: whether the file on disk did not read and is
    // still to be kept aside before it is replaced.
    template <typename F>
    decltype(auto) with_file_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(settings_, keep_file_aside_);
    }

  private:
    mutable std::mutex mutex_;
    Settings settings_;
    bool keep_file_aside_ = false;
};

// Reads settings.json's text: an object (keys in any order, unknown keys skipped, duplicates
// rejected) or an array of up to six fields in file order. Any fault anywhere gives none, so the
// caller falls back to the defaults as a whole.
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view text);

// The file's text: pretty-printed with two-space indentation, no final line break.
[[nodiscard]] std::string settings_file_text(const Settings& settings);

// The saved regions as the pages list them: stored order, without the entries named "__last".
[[nodiscard]] std::vector<SavedRegion> listed_saved_regions(const std::vector<SavedRegion>& regions);

// A settings file this large is not one the program wrote (that would take some 100,000 saved
// regions); it is not read into memory, and no change that would make the file larger is made.
inline constexpr std::size_t max_settings_file_size = 16 * 1024 * 1024;

// How many unreadable settings files are kept beside settings.json ("settings.json.unreadable-<UTC
// time>"), the newest.
inline constexpr std::size_t kept_unreadable_files = 3;

// The start of every failure message of a save.
inline constexpr std::string_view save_failed_prefix = "Couldn't save your settings: ";

// Reads `path`; a missing, unreadable, non-UTF-8 or invalid file gives the defaults. Anything but a
// regular file at the path, or one over max_settings_file_size, counts as unreadable. A regular
// file that does not read is marked so (and logged), so that it is kept before it is replaced.
[[nodiscard]] LoadedSettings read_settings_file(const std::filesystem::path& path);
// The settings of read_settings_file.
[[nodiscard]] Settings load_settings_file(const std::filesystem::path& path);

// Moves the file at `path` (the end of its links) aside as "<name>.unreadable-<UTC time>" in its
// folder, and removes all but the newest kept_unreadable_files of those; the name it was given, or
// why it could not be moved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> keep_unreadable_settings_file(
    const std::filesystem::path& path);

// Writes the settings to `path` so that either the old or the new content survives whole, creating
// the folder first. The error is the message for the user ("Couldn't save your settings: …"); the
// file is then as it was.
[[nodiscard]] std::expected<void, std::string> save_settings_file(const std::filesystem::path& path,
                                                                  const Settings& settings);

// {"name","displayId","rect"}, as the file and the pages write a saved region.
[[nodiscard]] support::json::Ordered serialize_saved_region(const SavedRegion& region);
[[nodiscard]] support::json::Ordered serialize_saved_regions(const std::vector<SavedRegion>& regions);
// {"x","y","w","h"} as an object or an array, as the file and the pages give a rectangle.
[[nodiscard]] support::json::Result<session::Rect> read_rect(const support::json::Value& value);

// settings.json in the per-user configuration folder; none when the shell cannot name the folder.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const shell::AppHandle& app);

// The settings of settings.json, or the defaults (once, at set-up).
[[nodiscard]] LoadedSettings load_settings(const shell::AppHandle& app);

// Writes the whole settings to settings.json while holding the state's lock, so that two saves
// never interleave; a file that did not read at start is kept aside first. The caller must not
// hold the lock. The error is the message for the user; the settings in memory stay as they are.
[[nodiscard]] std::expected<void, std::string> save_settings(const shell::AppHandle& app, SettingsState& state);

// One change, then the save, both under the state's lock. A change that would make the file larger
// than the reader takes is refused and changes nothing; a save that fails keeps the change in
// memory for this run. The error is the message for the user.
[[nodiscard]] std::expected<void, std::string> change_settings(const shell::AppHandle& app, SettingsState& state,
                                                               const std::function<void(Settings&)>& change);

// Command bodies.
[[nodiscard]] CommandResult get_guide_defaults(SettingsState& state);
// Team access 0, 10 and 20 are stored as given, any other value as 20.
[[nodiscard]] CommandResult set_guide_defaults(const shell::AppHandle& app, SettingsState& state, bool is_public,
                                               std::int64_t team_access);
// Nothing on this platform shows a tray icon: changes nothing, saves nothing.
[[nodiscard]] CommandResult set_tray_visible(const shell::AppHandle& app, SettingsState& state, bool visible);
// Removes every saved region named exactly `name`, saves, and answers the listed regions left.
[[nodiscard]] CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state,
                                                const std::string& name);

}  // namespace quorvane::commands
