#pragma once

// The operating system's credential store: secrets kept per (service, user) entry. Backends:
// os/sim (a vault file), os/win32 (Credential Manager), os/x11 (libsecret).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "os/os_error.h"

namespace quorvane::os {

// A store's errors are OsErrors: `gone` for no such entry, `too_large` for a secret beyond what
// an entry holds, `unsupported` for a store that cannot be reached (none on this desktop, a
// locked keyring, no answer), `failed` otherwise.

// The largest secret an entry holds: 2560 bytes, the secret stored as UTF-16 (so at most 1280
// UTF-16 code units of text).
inline constexpr std::size_t max_secret_bytes = 2560;

// Thread-safe. The public calls check what every backend must refuse, then call the backend.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    [[nodiscard]] std::expected<std::string, OsError> get_password(std::string_view service, std::string_view user);
    [[nodiscard]] std::expected<void, OsError> set_password(std::string_view service, std::string_view user,
                                                            std::string_view password);
    // `gone` when there was nothing to delete.
    [[nodiscard]] std::expected<void, OsError> delete_credential(std::string_view service, std::string_view user);
    // Whether the entries written now outlive the program; false for a store that keeps them in
    // this process's memory only (on Linux without a usable Secret Service).
    [[nodiscard]] virtual bool persistent() const { return true; }

  protected:
    CredentialStore() = default;
    virtual std::expected<std::string, OsError> get_password_impl(std::string_view service, std::string_view user) = 0;
    virtual std::expected<void, OsError> set_password_impl(std::string_view service, std::string_view user,
                                                           std::string_view password) = 0;
    virtual std::expected<void, OsError> delete_credential_impl(std::string_view service, std::string_view user) = 0;
};

// Bytes the password takes as the store's UTF-16 secret.
[[nodiscard]] std::size_t secret_size(std::string_view password);

}  // namespace quorvane::os
