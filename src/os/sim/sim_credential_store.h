#pragma once

// The simulated desktop's credential vault. Entries live in memory, or, with a folder, in the
// file "credentials.json" of that folder (folder 0700, file 0600, each change written to a
// temporary file and renamed over the old one), so that they survive a restart of the program.
// The headless program takes the folder from QUORVANE_SIM_VAULT_DIR.
//
// The headless page protocol reaches it through "sim|credential_get" {service, user} (the
// secret, or null), "sim|credential_set" {service, user, secret}, "sim|credential_delete"
// {service, user} (whether there was one), "sim|credential_list" ([{service, user, secret}])
// and "sim|credential_fail_next" {operation: "get"|"set"|"delete", count?, message?} (the next
// calls of the program fail as an unreachable store would).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/credential_store.h"
#include "os/sim/sim_commands.h"

namespace quorvane::os::sim {

class SimCredentialStore final : public CredentialStore {
  public:
    // No folder: a vault in memory only.
    explicit SimCredentialStore(std::optional<std::filesystem::path> folder = std::nullopt);
    // The folder of QUORVANE_SIM_VAULT_DIR, or memory only when it is not set.
    [[nodiscard]] static std::shared_ptr<SimCredentialStore> from_environment();

    struct Entry {
        std::string service;
        std::string user;
        std::string secret;
    };
    // What tests see and seed, bypassing the program's checks (the size limit included), so that
    // a test can plant what another program version might have left.
    [[nodiscard]] std::expected<std::vector<Entry>, OsError> entries();
    [[nodiscard]] std::expected<void, OsError> seed(Entry entry);
    [[nodiscard]] std::expected<bool, OsError> erase(const std::string& service, const std::string& user);

    enum class Operation { get_password, set_password, delete_credential };
    // The next `count` calls of the operation fail with `unavailable` and the message.
    void fail_next(Operation operation, int count, std::string message);

  protected:
    std::expected<std::string, OsError> get_password_impl(std::string_view service, std::string_view user) override;
    std::expected<void, OsError> set_password_impl(std::string_view service, std::string_view user,
                                                   std::string_view password) override;
    std::expected<void, OsError> delete_credential_impl(std::string_view service, std::string_view user) override;

  private:
    using Key = std::pair<std::string, std::string>;
    std::expected<std::map<Key, std::string>, OsError> load() const;
    std::expected<void, OsError> save(const std::map<Key, std::string>& vault) const;
    std::optional<OsError> injected(Operation operation);

    std::optional<std::filesystem::path> folder_;
    mutable std::mutex mutex_;
    std::map<Key, std::string> memory_;
    std::map<Operation, std::vector<std::string>> failures_;
};

// The "sim|credential_*" commands of the vault.
[[nodiscard]] std::vector<Command> credential_commands(std::shared_ptr<SimCredentialStore> store);

}  // namespace quorvane::os::sim
