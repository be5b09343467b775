#pragma once

// The credential store on the desktop's Secret Service (libsecret): one item per (service, user)
// in the default collection. There is no clear-text fallback: when no Secret Service can be
// reached, or its collection stays locked, the entries live in this process's memory only, and a
// warning says so once.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "os/credential_store.h"

namespace quorvane::os::x11 {

class X11CredentialStore final : public CredentialStore {
  public:
    // A call that waits longer (an unlock prompt nobody answers, a hung service) counts as no
    // Secret Service.
    static constexpr std::chrono::milliseconds call_limit{60'000};

    // `warn` receives the warning (default: the log and standard error).
    explicit X11CredentialStore(std::function<void(const std::string&)> warn = {},
                                std::chrono::milliseconds limit = call_limit);

    // False once the entries are kept in memory only (no Secret Service).
    [[nodiscard]] bool persistent() const override;

  protected:
    std::expected<std::string, OsError> get_password_impl(std::string_view service, std::string_view user) override;
    std::expected<void, OsError> set_password_impl(std::string_view service, std::string_view user,
                                                   std::string_view password) override;
    std::expected<void, OsError> delete_credential_impl(std::string_view service, std::string_view user) override;

  private:
    [[nodiscard]] bool memory_only() const;
    // Switches to memory for the rest of the process on an unreachable or locked service.
    template <class T>
    bool fall_back(const std::expected<T, OsError>& result);

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> warn_;
    std::chrono::milliseconds limit_;
    bool memory_only_ = false;
    std::map<std::pair<std::string, std::string>, std::string> memory_;
};

}  // namespace quorvane::os::x11
