/*
 * Keeps the signed-in session in memory and its lasting part in the credential store. Loading
 * reads the stored JSON into the session slot, storing writes refresh token, profile and workspace
 * back, and signing out clears both places. The session and the store pointer are process-wide,
 * each behind its own mutex, and the functions here do not hold the two together. The store must
 * be installed before loading, or loading does nothing. Strict record readers check the stored
 * text and the token refresh reply.
 */
#include "auth/account.h"

#include <limits>

#include "support/process_slots.h"

namespace quorvane::auth {

namespace json = support::json;

namespace {

// What start-up installs (tests: the fixture's vault); the next start finds the same store, so
// no reset for tests empties it.
struct CredentialStoreSlot {
    // Guards the pointer below, not the calls made on the store it points to.
    std::mutex mutex;
    std::shared_ptr<os::CredentialStore> store;
};

CredentialStoreSlot& credential_store_slot() {
    static constinit support::ProcessSlot<CredentialStoreSlot> slot;
    return slot.get();
}

json::Result<StoredSession> read_stored_session_value(const json::Value& value) {
    // The list names the fields the record knows. The reads below are not checked one by one;
    // `finish` returns either the record or the error.
    json::RecordReader r(value, "StoredSession", {"refresh_token", "profile", "workspace"});
    StoredSession s{r.string("refresh_token"), r.required("profile", deserialize_profile),
                    r.or_default("workspace", deserialize_optional_workspace, std::optional<Workspace>{})};
    return r.finish(std::move(s));
}

json::Result<RefreshResponse> read_refresh_response_value(const json::Value& value) {
    json::RecordReader r(value, "RefreshResponse", {"id_token", "refresh_token", "expires_in"});
    // The lifetime stays text here; `expiry_from_now` turns it into a time and copes with text
    // that is no number.
    RefreshResponse s{r.string("id_token"), r.string("refresh_token"), r.string("expires_in")};
    return r.finish(std::move(s));
}

// The seconds of an expires-in text, or none when it is not a plain unsigned 64-bit number.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    // One leading plus sign is accepted, so "+3600" gives 3600, while "+" alone and "++5" give
    // none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // still fits and gives the 64-bit maximum, while a digit 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

json::Ordered serialize_profile(const Profile& profile) {
    json::Ordered out = json::Ordered::object();
    out["uid"] = profile.uid;
    // A missing value is written as null, so the key is present either way.
    out["email"] = json::or_null(profile.email);
    out["displayName"] = json::or_null(profile.display_name);
    out["photoUrl"] = json::or_null(profile.photo_url);
    return out;
}

json::Ordered serialize_workspace(const std::optional<Workspace>& workspace) {
    if (!workspace) return json::Ordered(nullptr);
    json::Ordered out = json::Ordered::object();
    out["id"] = workspace->id;
    out["name"] = workspace->name;
    return out;
}

// The key names must match those in `read_stored_session_value`, or the next start cannot read the
// session and deletes it.
std::string write_stored_session(const StoredSession& stored) {
    json::Ordered out = json::Ordered::object();
    out["refresh_token"] = stored.refresh_token;
    out["profile"] = serialize_profile(stored.profile);
    out["workspace"] = serialize_workspace(stored.workspace);
    return json::write_compact(out);
}

json::Result<Profile> deserialize_profile(const json::Value& value) {
    json::RecordReader r(value, "Profile", {"uid", "email", "displayName", "photoUrl"});
    // The uid is required; the other three may be absent, which gives an empty optional.
    Profile p{r.string("uid"), r.optional("email", json::read_string), r.optional("displayName", json::read_string),
              r.optional("photoUrl", json::read_string)};
    return r.finish(std::move(p));
}

json::Result<Workspace> deserialize_workspace(const json::Value& value) {
    json::RecordReader r(value, "Workspace", {"id", "name"});
    Workspace w{r.string("id"), r.string("name")};
    return r.finish(std::move(w));
}

json::Result<std::optional<Workspace>> deserialize_optional_workspace(const json::Value& value) {
    // Null reads as no workspace, the counterpart of what `serialize_workspace` writes for none.
    return json::read_optional(value, deserialize_workspace);
}

json::Result<StoredSession> read_stored_session(std::string_view text) {
    return json::parse_with(text, read_stored_session_value);
}

json::Result<RefreshResponse> read_refresh_response(std::string_view text) {
    return json::parse_with(text, read_refresh_response_value);
}

AccountSlot& account_slot() {
    static constinit support::ProcessSlot<AccountSlot> slot;
    return slot.get();
}

bool is_signed_in() {
    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    return slot.session.has_value();
}

// Returns a copy taken under the lock. None can mean signed out or a session without a profile, so
// use `is_signed_in` to tell them apart; separate calls may see different sessions.
std::optional<Profile> signed_in_profile() {
    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    return slot.session ? slot.session->profile : std::nullopt;
}

std::optional<Workspace> signed_in_workspace() {
    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    return slot.session ? slot.session->workspace : std::nullopt;
}

support::clock::Instant expiry_from_now(std::string_view expires_in) {
    // Text that is not a plain number counts as one hour.
    const std::uint64_t seconds = parse_seconds(expires_in).value_or(3600);
    using support::clock::Instant;
    const Instant start = support::clock::now();
    // Saturate instead of overflowing the clock's representation.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - start).count();
    // Also makes the cast below sound: a count smaller than `room` fits a signed 64-bit number. A
    // huge lifetime such as the 64-bit maximum ends at the latest instant instead of wrapping into
    // the past.
    if (room < 0 || seconds >= static_cast<std::uint64_t>(room)) return Instant::max();
    return start + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Null is allowed and leaves the process without a store. Entries handed out earlier share
// ownership of the old store and keep working on it.
void set_credential_store(std::shared_ptr<os::CredentialStore> store) {
    auto& slot = credential_store_slot();
    std::lock_guard lock(slot.mutex);
    slot.store = std::move(store);
}

std::expected<std::string, os::OsError> CredentialEntry::get_password() const {
    return store_->get_password(service_, user_);
}

std::expected<void, os::OsError> CredentialEntry::set_password(std::string_view password) const {
    return store_->set_password(service_, user_, password);
}

std::expected<void, os::OsError> CredentialEntry::delete_credential() const {
    return store_->delete_credential(service_, user_);
}

std::expected<CredentialEntry, os::OsError> session_entry() {
    std::shared_ptr<os::CredentialStore> store;
    {
        auto& slot = credential_store_slot();
        std::lock_guard lock(slot.mutex);
        // Copies the pointer and lets go of the lock, so a slow store call does not block others
        // and the store stays alive while the entry uses it.
        store = slot.store;
    }
    if (!store) return std::unexpected(os::OsError::unsupported("no credential store is available"));
    return CredentialEntry(std::move(store), std::string(credential_service), std::string(credential_user));
}

// True means that the session was written to a store that reports itself persistent. Without a
// profile or a refresh token nothing is written, since a later start could not restore the
// session.
bool store_session(const AuthSession& session) {
    if (!session.profile || !session.refresh_token) return false;
    const StoredSession stored{*session.refresh_token, *session.profile, session.workspace};
    const std::string text = write_stored_session(stored);
    auto entry = session_entry();
    if (!entry) return false;
    // Failures (an over-long text included) leave the session in memory only.
    return entry->set_password(text).has_value() && entry->persistent();
}

std::expected<void, os::OsError> delete_stored_session() {
    auto entry = session_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto deleted = entry->delete_credential();
    // An entry that is already gone counts as deleted, so calling this twice succeeds.
    if (!deleted && deleted.error().kind != os::OsError::Kind::gone) return std::unexpected(std::move(deleted.error()));
    return {};
}

void load_stored_session() {
    auto entry = session_entry();
    if (!entry) return;
    auto text = entry->get_password();
    // A failed read or an empty text leaves the entry untouched; the deletion below is for text
    // that was read but cannot be understood.
    if (!text || text->empty()) return;
    auto stored = read_stored_session(*text);
    if (!stored) {
        (void)delete_stored_session();
        return;
    }
    // The last two members are not part of the stored text and start empty.
    AuthSession session{std::move(stored->profile), std::move(stored->workspace), std::move(stored->refresh_token),
                        std::nullopt, std::nullopt};
    auto& slot = account_slot();
    std::lock_guard lock(slot.mutex);
    // The lock is taken after the store calls are done, so readers of the session do not wait for
    // them.
    slot.replace(std::move(session));
}

// Memory is cleared first and the store's result is ignored, so the user is signed out in this
// process even when the deletion fails. The inner block releases the session lock before the store
// is called.
void sign_out() {
    {
        auto& slot = account_slot();
        std::lock_guard lock(slot.mutex);
        slot.replace(std::nullopt);
    }
    (void)delete_stored_session();
}

}  // namespace quorvane::auth
