#pragma once

// The operating system's credential store: secrets kept per (service, user) entry. Backends:
// os/sim (a vault file), os/win32 (Credential Manager), os/x11 (libsecret).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::os {

struct CredentialError {
    enum class Kind {
        no_entry,     // there is no such entry
        too_long,     // the secret exceeds what the store keeps
        unavailable,  // the store cannot be reached
        other,
    };
    Kind kind = Kind::other;
    // The backend's description, with the failing call and its native code where there is one.
    std::string message;
};

// The largest secret an entry holds: 2560 bytes, the secret stored as UTF-16 (so at most 1280
// UTF-16 code units of text).
inline constexpr std::size_t max_secret_bytes = 2560;

// Thread-safe. The public calls check what every backend must refuse, then call the backend.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    [[nodiscard]] std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                                           std::string_view user);
    [[nodiscard]] std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                                    std::string_view password);
    // no_entry when there was nothing to delete.
    [[nodiscard]] std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                                         std::string_view user);
    // Whether the entries written now outlive the program; false for a store that keeps them in
    // this process's memory only (on Linux without a usable Secret Service).
    [[nodiscard]] virtual bool persistent() const { return true; }

  protected:
    CredentialStore() = default;
    virtual std::expected<std::string, CredentialError> get_password_impl(std::string_view service,
                                                                          std::string_view user) = 0;
    virtual std::expected<void, CredentialError> set_password_impl(std::string_view service, std::string_view user,
                                                                   std::string_view password) = 0;
    virtual std::expected<void, CredentialError> delete_credential_impl(std::string_view service,
                                                                        std::string_view user) = 0;
};

// Bytes the password takes as the store's UTF-16 secret.
[[nodiscard]] std::size_t secret_size(std::string_view password);

}  // namespace quorvane::os
