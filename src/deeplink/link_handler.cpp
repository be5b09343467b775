/*
 * Turns each delivered link into an action and acts on it. The action is cut from the text after
 * the scheme, and the query is parsed only for "auth", which needs its "state" value to start the
 * sign-in task. "record" sets a process-wide flag behind a mutex and tells the pages about it.
 * Whatever the action, the main window is brought forward, so an unknown link still has a visible
 * effect.
 */
#include "deeplink/link_handler.h"

#include "auth/sign_in.h"
#include "shell/app.h"
#include "shell/services/deep_link.h"
#include "support/json.h"
#include "support/process_slots.h"
#include "support/runtime.h"
#include "support/text.h"
#include "windowing/app_error.h"
#include "windowing/window_moves.h"

namespace quorvane::deeplink {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Negative marks a character that is no hex digit, so callers must test for it before doing
    // arithmetic.
    return -1;
}

// Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a%2Bb+c"
// becomes "a+b c". Bytes are collected first and read as UTF-8 at the end, because one character
// may span several escapes, as in "%C3%A9".
std::string decode_value(std::string_view raw) {
    std::string spaced(raw);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    std::string bytes;
    bytes.reserve(spaced.size());
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        // An escape needs two hex digits after it; a cut-off or malformed one, such as "%4" or
        // "%zz", is kept literally.
        if (spaced[i] == '%' && i + 2 < spaced.size() && hex_value(spaced[i + 1]) >= 0 &&
            hex_value(spaced[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(spaced[i + 1]) * 16 + hex_value(spaced[i + 2])));
            i += 2;
        } else {
            bytes.push_back(spaced[i]);
        }
    }
    return support::text::utf8_lossy(bytes);
}

// With a repeated key the earliest pair wins. An absent key gives nullopt, which differs from a
// key present with an empty value.
std::optional<std::string> first_value(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace

QueryPairs parse_query_pairs(std::string_view query) {
    QueryPairs pairs;
    std::size_t start = 0;
    // Start may equal the size, after a trailing "&" or for an empty query; that last piece is
    // empty and is skipped. The final step moves start past the size and ends the loop.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto piece = query.substr(start, end - start);
        if (const auto eq = piece.find('='); !piece.empty() && eq != std::string_view::npos)
            pairs.emplace_back(std::string(piece.substr(0, eq)), decode_value(piece.substr(eq + 1)));
        start = end + 1;
    }
    return pairs;
}

std::string deep_link_action(std::string_view url) {
    const auto sep = url.find("://");
    std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?"));
    std::string action(rest);
    for (char& c : action)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return action;
}

QueryPairs deep_link_query(std::string_view url) {
    const auto q = url.find('?');
    if (q == std::string_view::npos) return {};
    return parse_query_pairs(url.substr(q + 1));
}

ArmedRecordSlot& armed_record_slot() {
    static constinit support::ProcessSlot<ArmedRecordSlot> slot;
    return slot.get();
}

// The answer is a copy taken under the lock; another thread may change the flag right after.
bool armed_record() {
    auto& slot = armed_record_slot();
    std::lock_guard lock(slot.mutex);
    return slot.armed;
}

void set_armed_record(bool armed) {
    auto& slot = armed_record_slot();
    std::lock_guard lock(slot.mutex);
    slot.armed = armed;
}

void clear_armed_record() { set_armed_record(false); }

void handle_deep_link(const shell::AppHandle& app, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        const std::string action = deep_link_action(url);
        if (action == "auth") {
            const auto state = first_value(deep_link_query(url), "state");
            if (!state) {
                (void)windowing::emit_app_error(app, "That sign-in link was incomplete.");
                windowing::hide_border_focus_main(app);
                continue;
            }
            windowing::hide_border_focus_main(app);
            (void)app.emit("app:auth-pending", nullptr);
            // Nothing waits for the sign-in; dropping the handle detaches it.
            (void)support::runtime::runtime().spawn([app, state = *state] { auth::complete_sign_in_task(app, state); });
        } else if (action == "record") {
            set_armed_record(true);
            windowing::hide_border_focus_main(app);
            // Read again after the window call, since the flag can be cleared meanwhile. The event
            // then carries null instead of an object.
            const bool still_armed = armed_record();
            (void)app.emit("app:record-armed",
                           still_armed ? support::json::Value::object() : support::json::Value(nullptr));
        } else {
            windowing::hide_border_focus_main(app);
        }
    }
}

void register_deep_link_listener(const shell::AppHandle& app) {
    // Panics when the deep-link service was not registered.
    (void)app.state<shell::DeepLink>();
    // The application keeps its listeners: they hold it weakly.
    (void)shell::DeepLink::on_open_url(app, [weak = app.weak()](std::vector<std::string> urls) {
        // Once the application is gone the lock gives null and the delivery is dropped.
        if (const auto app = weak.lock()) handle_deep_link(*app, urls);
    });
}

}  // namespace quorvane::deeplink
