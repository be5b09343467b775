/*
 * Screens the arguments of each call before a backend's `_impl` method sees them, so a backend
 * gets valid UTF-8 names that are not empty, and passwords that fit an entry. A refused call
 * returns its error without reaching the backend.
 */
#include "os/credential_store.h"

#include <fmt/format.h>

#include "support/text.h"

namespace quorvane::os {

namespace {

// Either name being empty or malformed gives the same `failed` error, so a caller cannot tell from
// it which one was refused.
std::expected<void, OsError> check_names(std::string_view service, std::string_view user) {
    if (service.empty() || user.empty() || !support::text::is_valid_utf8(service) ||
        !support::text::is_valid_utf8(user))
        return std::unexpected(OsError::failure("invalid credential entry name"));
    return {};
}

}  // namespace

// Two bytes for each UTF-16 code unit, with no terminator counted.
std::size_t secret_size(std::string_view password) { return support::text::utf8_to_utf16(password).size() * 2; }

std::expected<std::string, OsError> CredentialStore::get_password(std::string_view service, std::string_view user) {
    if (auto ok = check_names(service, user); !ok) return std::unexpected(ok.error());
    return get_password_impl(service, user);
}

std::expected<void, OsError> CredentialStore::set_password(std::string_view service, std::string_view user,
                                                           std::string_view password) {
    if (auto ok = check_names(service, user); !ok) return ok;
    // Comes before the size check, which has to convert the text to UTF-16.
    if (!support::text::is_valid_utf8(password))
        return std::unexpected(OsError::failure("password is not valid UTF-8"));
    // 1280 ASCII letters take 2560 bytes and pass; 1281 take 2562 and are refused.
    if (const auto size = secret_size(password); size > max_secret_bytes) {
        return std::unexpected(OsError::failure(
            fmt::format("password is {} bytes as UTF-16, more than the {} a credential holds", size, max_secret_bytes),
            OsError::Kind::too_large));
    }
    return set_password_impl(service, user, password);
}

std::expected<void, OsError> CredentialStore::delete_credential(std::string_view service, std::string_view user) {
    if (auto ok = check_names(service, user); !ok) return ok;
    return delete_credential_impl(service, user);
}

}  // namespace quorvane::os
