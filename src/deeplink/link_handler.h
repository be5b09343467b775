#pragma once

// Links of the quorvane:// scheme: "auth" completes a browser sign-in, "record" arms a capture.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::shell {
class AppHandle;
}

namespace quorvane::deeplink {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Split at "&" (empty pieces skipped), each piece at its first "=" (pieces without one skipped).
// Keys stay as written; values have "+" as a space and %XX decoded, then read as UTF-8 with
// U+FFFD for invalid sequences.
[[nodiscard]] QueryPairs parse_query_pairs(std::string_view query);

// The link's action: after the first "://" (or from the start) up to the first "/" or "?",
// lower-cased in ASCII.
[[nodiscard]] std::string deep_link_action(std::string_view url);
// The pairs of everything after the link's first "?" (a fragment stays in it); none without "?".
[[nodiscard]] QueryPairs deep_link_query(std::string_view url);

// The armed-record flag: a "record" link sets it; clear_armed_record and a capture start clear it.
struct ArmedRecordSlot {
    std::mutex mutex;
    bool armed = false;
    // Not armed, as the process starts; for tests.
    void reset() {
        std::lock_guard lock(mutex);
        armed = false;
    }
};
[[nodiscard]] ArmedRecordSlot& armed_record_slot();
[[nodiscard]] bool armed_record();
void set_armed_record(bool armed);
void clear_armed_record();

// Handles each link of one delivery in order, each completely before the next.
void handle_deep_link(const shell::AppHandle& app, const std::vector<std::string>& urls);

// Registers handle_deep_link for the shell's "deep-link://new-url" deliveries.
void register_deep_link_listener(const shell::AppHandle& app);

}  // namespace quorvane::deeplink
