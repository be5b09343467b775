// The stored session: its reader and writer, and loading it from the credential store at start.
#include "auth/account.h"
#include "fuzz_check.h"
#include "os/credential_store.h"

namespace auth = quorvane::auth;
using quorvane::fuzz::shown;

namespace {

// One entry's worth of credential store, holding whatever text it is given.
class OneEntryStore final : public quorvane::os::CredentialStore {
  public:
    // No value means the entry does not exist, which differs from an entry holding an empty text;
    // the last check of the run depends on that difference.
    std::optional<std::string> secret;

  protected:
    std::expected<std::string, quorvane::os::OsError> get_password_impl(std::string_view, std::string_view) override {
        // The kind matters: deleting a stored session treats `gone` as success, while reading one
        // gives up on any error.
        if (!secret) return std::unexpected(quorvane::os::OsError::failure("", quorvane::os::OsError::Kind::gone));
        return *secret;
    }
    std::expected<void, quorvane::os::OsError> set_password_impl(std::string_view, std::string_view,
                                                                 std::string_view password) override {
        secret = std::string(password);
        return {};
    }
    std::expected<void, quorvane::os::OsError> delete_credential_impl(std::string_view, std::string_view) override {
        if (!secret) return std::unexpected(quorvane::os::OsError::failure("", quorvane::os::OsError::Kind::gone));
        secret.reset();
        return {};
    }
};

// Compares the three fields that are written to the store, so equality here means that nothing was
// lost in the text.
bool same(const auth::StoredSession& a, const auth::StoredSession& b) {
    return a.refresh_token == b.refresh_token && a.profile == b.profile && a.workspace == b.workspace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    // This direct reading decides below which outcome loading from the store must have.
    const auto stored = auth::read_stored_session(input);
    quorvane::fuzz::check_strict_reader(input, auth::read_stored_session, same);
    if (stored) {
        const std::string written = auth::write_stored_session(*stored);
        const auto again = auth::read_stored_session(written);
        FUZZ_CHECK(again.has_value(), "own text {} refused: {}", shown(written), again.error().message());
        FUZZ_CHECK(same(*again, *stored), "own text {} reads back differently", shown(written));
    }

    // At start the entry fills the session slot when it reads, and is deleted when it does not.
    auto vault = std::make_shared<OneEntryStore>();
    // The order matters. The store is installed first so that the code under test reaches this
    // vault, and signing out then empties the session slot. Signing out also deletes the entry, so
    // the input is put into the vault after it and just before loading.
    auth::set_credential_store(vault);
    auth::sign_out();
    vault->secret = std::string(input);
    auth::load_stored_session();
    if (stored) {
        FUZZ_CHECK(auth::is_signed_in() && auth::signed_in_profile() == stored->profile &&
                       auth::signed_in_workspace() == stored->workspace,
                   "a readable stored session was not loaded: {}", shown(input));
        FUZZ_CHECK(vault->secret == input, "a readable stored session was changed");
    } else {
        FUZZ_CHECK(!auth::is_signed_in(), "an unreadable stored session signed in: {}", shown(input));
        // An empty text is left alone by the loader, so the entry must still exist (true == true).
        // Any other text that cannot be read must be gone (false == false).
        FUZZ_CHECK(vault->secret.has_value() == input.empty(),
                   "an unreadable stored session was kept (or an empty one deleted)");
    }
    // Session and store are process-wide, so both are cleared for the next input. Signing out
    // comes first because it still needs the store to delete the entry.
    auth::sign_out();
    auth::set_credential_store(nullptr);
    return 0;
}
