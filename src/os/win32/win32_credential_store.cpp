// The Credential Manager's generic credentials: target "<user>.<service>", user name <user>, the
// secret the password's UTF-16 text (little-endian, no terminator).
#include <windows.h>

#include <wincred.h>

#include "os/credential_store.h"
#include "os/win32/win32_common.h"
#include "os/win32/win32_facilities.h"

namespace quorvane::os::win32 {

namespace {

std::wstring target_name(std::string_view service, std::string_view user) {
    return wide(fmt::format("{}.{}", user, service));
}

OsError credential_error(std::string_view call, DWORD code) {
    using Kind = OsError::Kind;
    OsError error = error_of(call, code);
    error.kind = code == ERROR_NOT_FOUND               ? Kind::gone
                 : code == ERROR_NO_SUCH_LOGON_SESSION ? Kind::unsupported
                                                       : Kind::failed;
    return error;
}

class Win32CredentialStore final : public CredentialStore {
  protected:
    std::expected<std::string, OsError> get_password_impl(std::string_view service, std::string_view user) override {
        const std::wstring target = target_name(service, user);
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return std::unexpected(credential_error("CredReadW", ::GetLastError()));
        }
        const auto* units = reinterpret_cast<const char16_t*>(credential->CredentialBlob);
        const std::u16string_view secret(units, credential->CredentialBlobSize / 2);
        const bool odd = credential->CredentialBlobSize % 2 != 0;
        auto text = support::text::utf16_to_utf8_strict(secret);
        ::CredFree(credential);
        if (!text || odd) {
            return std::unexpected(OsError::failure("the stored secret is not UTF-16 text"));
        }
        return std::move(*text);
    }

    std::expected<void, OsError> set_password_impl(std::string_view service, std::string_view user,
                                                   std::string_view password) override {
        std::wstring target = target_name(service, user);
        std::wstring user_name = wide(user);
        std::u16string secret = support::text::utf8_to_utf16(password);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = user_name.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * 2);
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        if (!::CredWriteW(&credential, 0)) return std::unexpected(credential_error("CredWriteW", ::GetLastError()));
        return {};
    }

    std::expected<void, OsError> delete_credential_impl(std::string_view service, std::string_view user) override {
        const std::wstring target = target_name(service, user);
        if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            return std::unexpected(credential_error("CredDeleteW", ::GetLastError()));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_credential_store() { return std::make_shared<Win32CredentialStore>(); }

}  // namespace quorvane::os::win32
