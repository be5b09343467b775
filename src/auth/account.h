#pragma once

// The signed-in account: its session records (the session in memory, the stored copy) and their
// JSON forms, the process-wide slot, and the copy kept in the credential store.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/credential_store.h"
#include "support/clock.h"
#include "support/json.h"

namespace quorvane::auth {

struct Profile {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    std::optional<std::string> photo_url;
    friend bool operator==(const Profile&, const Profile&) = default;
};

struct Workspace {
    std::string id;
    std::string name;
    friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The signed-in session, in memory only.
struct AuthSession {
    std::optional<Profile> profile;
    std::optional<Workspace> workspace;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;            // the cached ID token
    std::optional<support::clock::Instant> expiry;  // when the cached ID token stops being valid
};

// What the credential store keeps.
struct StoredSession {
    std::string refresh_token;
    Profile profile;
    std::optional<Workspace> workspace;
};

// The token refresh's reply.
struct RefreshResponse {
    std::string id_token;
    std::string refresh_token;
    std::string expires_in;
};

// ---- JSON forms (compact; keys in declaration order; absent optionals as null) ----
[[nodiscard]] support::json::Ordered serialize_profile(const Profile& profile);
[[nodiscard]] support::json::Ordered serialize_workspace(const std::optional<Workspace>& workspace);
[[nodiscard]] std::string write_stored_session(const StoredSession& stored);

// Readers: object form (any key order, unknown keys skipped) or array of the fields.
[[nodiscard]] support::json::Result<Profile> deserialize_profile(const support::json::Value& value);
[[nodiscard]] support::json::Result<Workspace> deserialize_workspace(const support::json::Value& value);
// A workspace or null.
[[nodiscard]] support::json::Result<std::optional<Workspace>> deserialize_optional_workspace(
    const support::json::Value& value);
[[nodiscard]] support::json::Result<StoredSession> read_stored_session(std::string_view text);
[[nodiscard]] support::json::Result<RefreshResponse> read_refresh_response(std::string_view text);

// ---- The process-wide slot ----
// An empty slot means signed out. Hold the mutex only for short copies and replacements.
struct AccountSlot {
    std::mutex mutex;
    std::optional<AuthSession> session;
    // Changes with every sign-in, load and sign-out, never with a refresh: a refresh whose reply
    // comes back to another generation belongs to a session that is gone.
    std::uint64_t generation = 0;

    // Installs a new session, or none to sign out. The mutex must be held.
    void replace(std::optional<AuthSession> next) {
        session = std::move(next);
        ++generation;
    }
    // Signed out, as the process starts; for tests.
    void reset() {
        std::lock_guard lock(mutex);
        replace(std::nullopt);
    }
};
[[nodiscard]] AccountSlot& account_slot();

[[nodiscard]] bool is_signed_in();
[[nodiscard]] std::optional<Profile> signed_in_profile();
[[nodiscard]] std::optional<Workspace> signed_in_workspace();

// now + the seconds of an expires-in text: an optional "+" and decimal digits; any other text,
// or a number beyond 64 bits, counts as 3600 s. An instant beyond the clock's range saturates.
[[nodiscard]] support::clock::Instant expiry_from_now(std::string_view expires_in);

// ---- The credential-store entry (service com.quorvane.desktop, user "session") ----
inline constexpr std::string_view credential_service = "com.quorvane.desktop";
inline constexpr std::string_view credential_user = "session";

// The store the entry lives in; set once at start-up, before the session is loaded.
void set_credential_store(std::shared_ptr<os::CredentialStore> store);

// The session's entry of the credential store; opening it does not touch the stored data.
class CredentialEntry {
  public:
    CredentialEntry(std::shared_ptr<os::CredentialStore> store, std::string service, std::string user)
        : store_(std::move(store)), service_(std::move(service)), user_(std::move(user)) {}
    [[nodiscard]] std::expected<std::string, os::OsError> get_password() const;
    [[nodiscard]] std::expected<void, os::OsError> set_password(std::string_view password) const;
    [[nodiscard]] std::expected<void, os::OsError> delete_credential() const;
    // The entry outlives the program (the store is not in memory only).
    [[nodiscard]] bool persistent() const { return store_->persistent(); }

  private:
    std::shared_ptr<os::CredentialStore> store_;
    std::string service_;
    std::string user_;
};
[[nodiscard]] std::expected<CredentialEntry, os::OsError> session_entry();

// Writes the session's StoredSession. True when the next start will find it; false when the
// write failed (an over-long text included) or the store keeps its entries in memory only.
// Without a profile or refresh token nothing is written (false).
[[nodiscard]] bool store_session(const AuthSession& session);
// Deletes the entry; a missing entry counts as success.
[[nodiscard]] std::expected<void, os::OsError> delete_stored_session();
// Fills the slot from the credential store at start-up; an unreadable stored text is deleted.
void load_stored_session();
// Empties the slot, then deletes the stored session (its failure ignored).
void sign_out();

}  // namespace quorvane::auth
