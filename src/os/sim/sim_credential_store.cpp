/*
 * Keeps service/user secrets for the simulated desktop and offers them in two ways: through the
 * overridden CredentialStore calls, which obey queued failures, and through calls for tests, which
 * skip them. A change takes one path under mutex_: load() yields a full copy of the vault, the
 * call edits that copy, save() writes it out, and only then does the copy become memory_. A failed
 * save therefore leaves memory_ as it was. With a folder the file is read afresh on each call and
 * memory_ is not consulted; without one, memory_ is the vault.
 */
#include "os/sim/sim_credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "support/durable_file.h"
#include "support/environment.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/random.h"

namespace quorvane::os::sim {

namespace {

constexpr const char* vault_file = "credentials.json";

OsError unavailable(std::string message) { return OsError::failure(std::move(message), OsError::Kind::unsupported); }

OsError os_error(std::string_view call, const std::filesystem::path& path) {
    // errno is copied first because the formatting below allocates and calls the library, which
    // may overwrite it. For the same reason callers build this error straight after the failed
    // call.
    const int code = errno;
    return OsError::from_call(
        call, fmt::format("{}({}) failed: {} (errno {})", call, path.string(), std::strerror(code), code),
        static_cast<std::uint32_t>(code), OsError::Kind::unsupported);
}

}  // namespace

SimCredentialStore::SimCredentialStore(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

std::shared_ptr<SimCredentialStore> SimCredentialStore::from_environment() {
    const auto dir = support::environment_setting("QUORVANE_SIM_VAULT_DIR");
    // A variable set to nothing counts as unset: an empty path joined with the file name would
    // give a relative `credentials.json` in the working directory.
    if (!dir || dir->empty()) return std::make_shared<SimCredentialStore>();
    return std::make_shared<SimCredentialStore>(std::filesystem::path(*dir));
}

// The caller holds mutex_. The result is a copy, so callers may change it freely and drop it when
// a later step fails.
std::expected<std::map<SimCredentialStore::Key, std::string>, OsError> SimCredentialStore::load() const {
    if (!folder_) return memory_;
    const auto path = *folder_ / vault_file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file yet, or no folder yet, is an empty vault and not an error; save() creates both
        // on the first change. Any other failure is reported, since treating it as empty would let
        // the next save replace entries that could not be read.
        if (errno == ENOENT) return std::map<Key, std::string>{};
        return std::unexpected(os_error("open", path));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Built before close(), which may change errno.
            auto err = os_error("read", path);
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto doc = support::json::parse(text);
    if (!doc)
        return std::unexpected(
            unavailable(fmt::format("vault {} is not readable: {}", path.string(), doc.error().message())));
    if (!doc->is_object() || !doc->contains("entries") || !(*doc)["entries"].is_array())
        return std::unexpected(unavailable(fmt::format("vault {} is not readable", path.string())));
    std::map<Key, std::string> vault;
    // One bad entry fails the whole load. Skipping it would lose it for good at the next change,
    // because save() writes out just what the map holds. If two entries share service and user,
    // the later one wins.
    for (const auto& e : (*doc)["entries"]) {
        if (!e.is_object() || !e.contains("service") || !e["service"].is_string() || !e.contains("user") ||
            !e["user"].is_string() || !e.contains("secret") || !e["secret"].is_string())
            return std::unexpected(unavailable(fmt::format("vault {} has a malformed entry", path.string())));
        vault[{e["service"], e["user"]}] = e["secret"];
    }
    return vault;
}

// Writes the complete vault, not a difference; the caller holds mutex_. Without a folder there is
// nothing to write, and success lets the caller go on to store the map in memory_.
std::expected<void, OsError> SimCredentialStore::save(const std::map<Key, std::string>& vault) const {
    if (!folder_) return {};
    const auto& dir = *folder_;
    // EEXIST is the usual case after the first save. Only the last path component is created, so a
    // missing parent fails here, and a folder that already exists keeps its permissions.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("mkdir", dir));
    // Starting from an explicit empty array makes an empty vault save as {"entries": []}, which
    // load() accepts; it would reject a missing or null value.
    support::json::Value doc{{"entries", support::json::Value::array()}};
    for (const auto& [key, secret] : vault)
        doc["entries"].push_back({{"service", key.first}, {"user", key.second}, {"secret", secret}});
    const std::string text = doc.dump(2);

    // Owner-only, and under a name of its own so that two processes sharing the folder never write
    // one temporary file.
    std::array<std::uint8_t, 8> random{};
    if (auto filled = support::fill_random(random); !filled)
        return std::unexpected(unavailable(filled.error().message));
    const auto path = dir / vault_file;
    // Eight random bytes give 16 hex digits after `.tmp-`. The name sits in the vault's own folder
    // because a rename cannot cross file systems.
    const auto temporary = dir / (std::string(vault_file) + ".tmp-" + support::hex::encode_lower(random));
    if (auto replaced = support::replace_file_durably(
            path, text,
            {.permissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
             .temporary = temporary});
        !replaced) {
        return std::unexpected(unavailable(std::move(replaced.error())));
    }
    return {};
}

// Takes the oldest queued message of the operation, if there is one, so each queued failure hits
// one call. The caller holds mutex_. After fail_next(get_password, 2, "down") two reads fail with
// "down" and the third reaches the vault.
std::optional<OsError> SimCredentialStore::injected(Operation operation) {
    auto it = failures_.find(operation);
    if (it == failures_.end() || it->second.empty()) return std::nullopt;
    std::string message = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return unavailable(std::move(message));
}

std::expected<std::string, OsError> SimCredentialStore::get_password_impl(std::string_view service,
                                                                          std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto e = injected(Operation::get_password)) return std::unexpected(*e);
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    const auto it = vault->find({std::string(service), std::string(user)});
    // Kind::gone tells the caller that the vault was read and holds no such entry; a vault that
    // cannot be read gives Kind::unsupported.
    if (it == vault->end())
        return std::unexpected(OsError::failure("no matching entry in the vault", OsError::Kind::gone));
    return it->second;
}

std::expected<void, OsError> SimCredentialStore::set_password_impl(std::string_view service, std::string_view user,
                                                                   std::string_view password) {
    std::lock_guard lock(mutex_);
    // Comes ahead of the size check: an oversized secret still uses up a queued failure and gets
    // its message.
    if (auto e = injected(Operation::set_password)) return std::unexpected(*e);
    // The limit holds for the backend too, whoever calls it.
    if (secret_size(password) > max_secret_bytes)
        return std::unexpected(OsError::failure("secret too long for the vault", OsError::Kind::too_large));
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    (*vault)[{std::string(service), std::string(user)}] = std::string(password);
    // memory_ is replaced only after a successful save, so a failed one leaves it as it was.
    if (auto saved = save(*vault); !saved) return saved;
    memory_ = std::move(*vault);
    return {};
}

std::expected<void, OsError> SimCredentialStore::delete_credential_impl(std::string_view service,
                                                                        std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto e = injected(Operation::delete_credential)) return std::unexpected(*e);
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    // Deleting what is not there is an error here and writes nothing, whereas erase() below
    // answers false.
    if (vault->erase({std::string(service), std::string(user)}) == 0)
        return std::unexpected(OsError::failure("no matching entry in the vault", OsError::Kind::gone));
    if (auto saved = save(*vault); !saved) return saved;
    memory_ = std::move(*vault);
    return {};
}

// Does not consult injected(), so looking at the vault neither fails on request nor uses up a
// failure meant for the program. Entries come sorted by service, then user, the order of the map's
// key.
std::expected<std::vector<SimCredentialStore::Entry>, OsError> SimCredentialStore::entries() {
    std::lock_guard lock(mutex_);
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    std::vector<Entry> out;
    for (const auto& [key, secret] : *vault) out.push_back({key.first, key.second, secret});
    return out;
}

std::expected<void, OsError> SimCredentialStore::seed(Entry entry) {
    std::lock_guard lock(mutex_);
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    (*vault)[{std::move(entry.service), std::move(entry.user)}] = std::move(entry.secret);
    if (auto saved = save(*vault); !saved) return saved;
    memory_ = std::move(*vault);
    return {};
}

std::expected<bool, OsError> SimCredentialStore::erase(const std::string& service, const std::string& user) {
    std::lock_guard lock(mutex_);
    auto vault = load();
    if (!vault) return std::unexpected(vault.error());
    const bool existed = vault->erase({service, user}) > 0;
    if (auto saved = save(*vault); !saved) return std::unexpected(saved.error());
    memory_ = std::move(*vault);
    return existed;
}

// Appends to what is already queued, so repeated calls add up and their messages come out in
// order; a count of 0 or less queues nothing.
void SimCredentialStore::fail_next(Operation operation, int count, std::string message) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) failures_[operation].push_back(message);
}

// Each handler holds its own shared_ptr, which keeps the vault alive as long as the handler
// exists. The kind of an OsError is dropped on the way out; the page sees just the message.
std::vector<Command> credential_commands(std::shared_ptr<SimCredentialStore> store) {
    using Json = support::json::Value;
    using Reply = std::expected<Json, std::string>;
    // Answers nothing for a non-object, an absent key and a value of another type alike, so all
    // three are reported as missing. An empty string counts as given.
    auto text_arg = [](const Json& args, const char* key) -> std::optional<std::string> {
        if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
        return args[key].get<std::string>();
    };
    auto missing = [](const char* key) {
        return Reply(std::unexpected(fmt::format("missing text argument `{}`", key)));
    };

    std::vector<Command> commands;
    commands.push_back({"credential_get", [store, text_arg, missing](const Json& args) -> Reply {
                            const auto service = text_arg(args, "service");
                            if (!service) return missing("service");
                            const auto user = text_arg(args, "user");
                            if (!user) return missing("user");
                            // Goes through entries() and not the program's own read, so a queued
                            // `get` failure stays queued for the program.
                            auto all = store->entries();
                            if (!all) return std::unexpected(all.error().message);
                            for (const auto& e : *all)
                                if (e.service == *service && e.user == *user) return Json(e.secret);
                            return Json(nullptr);
                        }});
    commands.push_back({"credential_set", [store, text_arg, missing](const Json& args) -> Reply {
                            const auto service = text_arg(args, "service");
                            if (!service) return missing("service");
                            const auto user = text_arg(args, "user");
                            if (!user) return missing("user");
                            const auto secret = text_arg(args, "secret");
                            if (!secret) return missing("secret");
                            if (auto seeded = store->seed({*service, *user, *secret}); !seeded)
                                return std::unexpected(seeded.error().message);
                            return Json(nullptr);
                        }});
    commands.push_back({"credential_delete", [store, text_arg, missing](const Json& args) -> Reply {
                            const auto service = text_arg(args, "service");
                            if (!service) return missing("service");
                            const auto user = text_arg(args, "user");
                            if (!user) return missing("user");
                            auto erased = store->erase(*service, *user);
                            if (!erased) return std::unexpected(erased.error().message);
                            return Json(*erased);
                        }});
    commands.push_back({"credential_list", [store](const Json&) -> Reply {
                            auto all = store->entries();
                            if (!all) return std::unexpected(all.error().message);
                            Json out = Json::array();
                            for (const auto& e : *all)
                                out.push_back({{"service", e.service}, {"user", e.user}, {"secret", e.secret}});
                            return out;
                        }});
    commands.push_back({"credential_fail_next", [store, text_arg, missing](const Json& args) -> Reply {
                            const auto op = text_arg(args, "operation");
                            if (!op) return missing("operation");
                            SimCredentialStore::Operation operation;
                            if (*op == "get")
                                operation = SimCredentialStore::Operation::get_password;
                            else if (*op == "set")
                                operation = SimCredentialStore::Operation::set_password;
                            else if (*op == "delete")
                                operation = SimCredentialStore::Operation::delete_credential;
                            else
                                return std::unexpected(
                                    std::string("`operation` must be \"get\", \"set\" or \"delete\""));
                            int count = 1;
                            if (args.contains("count")) {
                                // Non-negative integers are unsigned in the JSON value; checked before any narrowing.
                                const Json& given = args["count"];
                                // The type test must come first: -1 and 1.5 are not unsigned and
                                // stop there. 1000 passes, 1001 does not, and 0 is accepted but
                                // queues nothing.
                                if (!given.is_number_unsigned() || given.get<std::uint64_t>() > 1000)
                                    return std::unexpected(std::string("`count` must be an integer from 0 to 1000"));
                                count = static_cast<int>(given.get<std::uint64_t>());
                            }
                            store->fail_next(operation, count,
                                             text_arg(args, "message").value_or("the simulated vault is unavailable"));
                            return Json(nullptr);
                        }});
    return commands;
}

}  // namespace quorvane::os::sim
