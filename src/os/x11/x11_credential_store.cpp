/*
 * Keeps passwords by service and user in the Secret Service, with a map in memory that takes over
 * once that service proves unusable. Each operation runs its libsecret call through run_call,
 * which turns the asynchronous call into a wait with a limit, then maps the outcome to a value or
 * an OsError. fall_back judges that error: the kind unsupported sets memory_only_ for good and the
 * operation goes on with the map, while other outcomes go straight to the caller. mutex_ guards
 * the flag and the map and is not held while a call waits.
 */
#include "os/x11/x11_credential_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "support/clock.h"
#include "support/log.h"

namespace quorvane::os::x11 {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::auth";

// Store, lookup and clear pass both attributes, so the pair is the key of an item. The value is
// static, so the pointer stays valid for a call still running after run_call has returned.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

// One call of the Secret Service, run on a main context of its own and given up after the limit:
// an unlock prompt nobody answers, a hung service, or a failed prompt that libsecret never
// completes must not hold the caller for good. The state outlives a call given up on.
struct PendingCall {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    // Set once the finish function has run; error, secret and ok mean nothing before that.
    bool done = false;
    // Owned here until a caller exchanges it out for error_of, which frees it.
    GError* error = nullptr;
    // Goes back through secret_password_free, which wipes the memory before releasing it.
    gchar* secret = nullptr;
    gboolean ok = FALSE;

    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() {
        if (error) g_error_free(error);
        if (secret) secret_password_free(secret);
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }
};

// Starts `begin(cancellable, callback, data)`; `finish(result, error)` reads the answer.
template <class Begin, class Finish>
std::shared_ptr<PendingCall> run_call(std::chrono::milliseconds limit, Begin begin, Finish finish) {
    auto call = std::make_shared<PendingCall>();
    struct Carrier {
        std::shared_ptr<PendingCall> call;
        Finish finish;
    };
    // Deleted by the callback, not by run_call. Its copy of the shared pointer keeps the
    // PendingCall valid for a callback that comes after the caller has left.
    auto* carrier = new Carrier{call, finish};
    // GIO delivers a callback on the context that was the thread's default when the operation
    // started, so the push must come before begin. The loop below runs this context only, and
    // sources of the program's other main loops are not dispatched from here.
    g_main_context_push_thread_default(call->context);
    begin(
        call->cancellable,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* carrier = static_cast<Carrier*>(data);
            carrier->finish(*carrier->call, result);
            // Comes after finish, so a loop that sees done finds the result fields filled. The
            // callback runs inside g_main_context_iteration on this same thread, so the flag needs
            // no lock.
            carrier->call->done = true;
            delete carrier;
        },
        carrier);
    const auto deadline = support::clock::now() + limit;
    while (!call->done && support::clock::now() < deadline) {
        // FALSE makes the iteration return at once when nothing is ready; with the 5 ms sleep the
        // deadline is checked even if no event ever arrives.
        g_main_context_iteration(call->context, FALSE);
        if (!call->done) support::clock::sleep_for(std::chrono::milliseconds(5));
    }
    if (!call->done) {
        g_cancellable_cancel(call->cancellable);
        // A cancelled operation still completes through its callback, and these up to 20 passes
        // give it the chance. If it does, done is true with a G_IO_ERROR, which error_of maps to
        // unsupported, the same kind that timed_out gives.
        for (int i = 0; i < 20 && !call->done; ++i) g_main_context_iteration(call->context, FALSE);
    }
    g_main_context_pop_thread_default(call->context);
    return call;
}

// An unreachable or locked Secret Service is none to use.
OsError error_of(const char* call, GError* error) {
    // Takes over the GError and frees it. The kind decides what follows: unsupported makes
    // fall_back switch to memory, failed goes to the caller and leaves the store on the service.
    const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                             (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    OsError out = OsError::from_call(call, fmt::format("{} failed: {} ({})", call, error->message, error->code),
                                     static_cast<std::uint32_t>(error->code),
                                     unreachable ? OsError::Kind::unsupported : OsError::Kind::failed);
    g_error_free(error);
    return out;
}

// Unsupported, so that silence has the same effect as an unreachable service.
OsError timed_out(const char* call) {
    return OsError::from_call(call, fmt::format("{} got no answer in time", call), 0, OsError::Kind::unsupported);
}

// libsecret takes zero-terminated strings, which a view does not promise, and the map needs keys
// it owns.
std::string text(std::string_view s) { return std::string(s); }

}  // namespace

X11CredentialStore::X11CredentialStore(std::function<void(const std::string&)> warn, std::chrono::milliseconds limit)
    : warn_(std::move(warn)), limit_(limit) {
    if (!warn_) {
        warn_ = [](const std::string& message) {
            support::log::warn(log_target, "{}", message);
            std::fprintf(stderr, "quorvane-desktop: warning: %s\n", message.c_str());
        };
    }
}

bool X11CredentialStore::persistent() const { return !memory_only(); }

// The flag only ever goes from false to true, so a true answer stays right after the lock is
// released, and an outdated false costs just one more try at the service.
bool X11CredentialStore::memory_only() const {
    std::lock_guard lock(mutex_);
    return memory_only_;
}

template <class T>
bool X11CredentialStore::fall_back(const std::expected<T, OsError>& result) {
    // False tells the caller to return the result as it is. That covers success and also errors
    // such as gone: a missing entry says nothing against the service.
    if (result || result.error().kind != OsError::Kind::unsupported) return false;
    std::lock_guard lock(mutex_);
    // When calls of two threads fail together, only the first one warns; both get true and go on
    // with the map.
    if (!memory_only_) {
        memory_only_ = true;
        // Runs with mutex_ held, so a warn function must not call back into this store, not even
        // persistent().
        warn_(fmt::format("no usable Secret Service ({}): the session is kept in memory only and ends with the program",
                          result.error().message));
    }
    return true;
}

std::expected<std::string, OsError> X11CredentialStore::get_password_impl(std::string_view service,
                                                                          std::string_view user) {
    if (!memory_only()) {
        // The lambda gathers every outcome of the service into one result for fall_back to judge.
        // Capturing the strings by reference works because run_call invokes begin before it
        // returns.
        const auto result = [&]() -> std::expected<std::string, OsError> {
            const std::string s = text(service);
            const std::string u = text(user);
            const auto call = run_call(
                limit_,
                [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                    secret_password_lookup(schema(), cancellable, callback, data, "service", s.c_str(), "username",
                                           u.c_str(), nullptr);
                },
                [](PendingCall& c, GAsyncResult* result) {
                    c.secret = secret_password_lookup_finish(result, &c.error);
                });
            // This test comes first, as the other fields are filled only once done is set.
            if (!call->done) return std::unexpected(timed_out("secret_password_lookup"));
            // The exchange leaves null behind, so the destructor of PendingCall does not free the
            // error a second time.
            if (call->error)
                return std::unexpected(error_of("secret_password_lookup", std::exchange(call->error, nullptr)));
            // A lookup without a match ends with a null secret and no error.
            if (!call->secret) return std::unexpected(OsError::failure("no such entry", OsError::Kind::gone));
            std::string out(call->secret);
            secret_password_free(std::exchange(call->secret, nullptr));
            return out;
        }();
        if (!fall_back(result)) return result;
    }
    // Reached only in memory mode. Entries saved in the service earlier are not copied over, so
    // asking for one of them answers gone until it is set again.
    std::lock_guard lock(mutex_);
    const auto it = memory_.find({text(service), text(user)});
    if (it == memory_.end()) return std::unexpected(OsError::failure("no such entry", OsError::Kind::gone));
    return it->second;
}

std::expected<void, OsError> X11CredentialStore::set_password_impl(std::string_view service, std::string_view user,
                                                                   std::string_view password) {
    if (!memory_only()) {
        const auto result = [&]() -> std::expected<void, OsError> {
            const std::string s = text(service);
            const std::string u = text(user);
            const std::string secret = text(password);
            // The label is only what a keyring manager shows, for example "mail (ann)" for service
            // mail and user ann; lookups go by the attributes.
            const std::string label = fmt::format("{} ({})", service, user);
            const auto call = run_call(
                limit_,
                [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                    // An item with the same attributes in the collection is updated, not doubled,
                    // which matches the assignment into the map below.
                    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                          cancellable, callback, data, "service", s.c_str(), "username", u.c_str(),
                                          nullptr);
                },
                [](PendingCall& c, GAsyncResult* result) { c.ok = secret_password_store_finish(result, &c.error); });
            if (!call->done) return std::unexpected(timed_out("secret_password_store"));
            if (call->error)
                return std::unexpected(error_of("secret_password_store", std::exchange(call->error, nullptr)));
            // A dismissed unlock prompt stores nothing and reports no error.
            if (!call->ok)
                return std::unexpected(OsError::failure("the keyring stayed locked", OsError::Kind::unsupported));
            return {};
        }();
        // If this very call caused the switch, the password goes on into the map and the caller
        // sees success.
        if (!fall_back(result)) return result;
    }
    std::lock_guard lock(mutex_);
    memory_[{text(service), text(user)}] = text(password);
    return {};
}

std::expected<void, OsError> X11CredentialStore::delete_credential_impl(std::string_view service,
                                                                        std::string_view user) {
    if (!memory_only()) {
        const auto result = [&]() -> std::expected<void, OsError> {
            const std::string s = text(service);
            const std::string u = text(user);
            const auto call = run_call(
                limit_,
                [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                    secret_password_clear(schema(), cancellable, callback, data, "service", s.c_str(), "username",
                                          u.c_str(), nullptr);
                },
                [](PendingCall& c, GAsyncResult* result) { c.ok = secret_password_clear_finish(result, &c.error); });
            if (!call->done) return std::unexpected(timed_out("secret_password_clear"));
            if (call->error)
                return std::unexpected(error_of("secret_password_clear", std::exchange(call->error, nullptr)));
            // A clear that matched nothing answers FALSE without an error.
            if (!call->ok) return std::unexpected(OsError::failure("no such entry", OsError::Kind::gone));
            return {};
        }();
        if (!fall_back(result)) return result;
    }
    std::lock_guard lock(mutex_);
    // erase answers how many entries it removed, so deleting an absent pair is an error here as it
    // is with the service.
    if (memory_.erase({text(service), text(user)}) == 0)
        return std::unexpected(OsError::failure("no such entry", OsError::Kind::gone));
    return {};
}

}  // namespace quorvane::os::x11
