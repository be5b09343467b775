// The credential store on a real Secret Service (gnome-keyring on a private D-Bus bus), and
// without one: unreachable, or with its keyring locked and no way to unlock it. libsecret and
// GDBus keep one bus connection per process, so each case runs its store in a child process; a
// forked child's GDBus works only while the parent has not used GDBus, so these tests run in a
// process of their own (the ctest entry x11_tests_secret_service).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <signal.h>
#include <sstream>

#include <fmt/format.h>

#include "kit/temp_dir.h"
#include "os/x11/x11_credential_store.h"
#include "x11/x11_test_kit.h"

namespace quorvane::os::x11 {
namespace {

constexpr const char* entry_service = "com.quorvane.desktop";
constexpr const char* entry_user = "session";

std::string describe(const std::expected<std::string, OsError>& got) {
    if (got) return "value " + *got;
    switch (got.error().kind) {
        case OsError::Kind::gone: return "no entry";
        case OsError::Kind::unsupported: return "unavailable";
        case OsError::Kind::too_large: return "too long";
        default: return "other: " + got.error().message;
    }
}

std::string describe(const std::expected<void, OsError>& done) {
    if (done) return "ok";
    return describe(std::expected<std::string, OsError>(std::unexpected(done.error())));
}

// Runs `body` with a fresh store in a child process with `env` set (empty values unset); answers
// its lines, then "warnings N" and "memory only" / "service".
std::string in_child(const std::map<std::string, std::string>& env,
                     const std::function<void(X11CredentialStore&, std::ostream&)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::string> warnings;
        std::ostringstream out;
        {
            // A locked keyring's failed prompt is never answered: a short limit keeps the test short.
            X11CredentialStore store([&](const std::string& message) { warnings.push_back(message); },
                                     std::chrono::seconds(3));
            body(store, out);
            out << "warnings " << warnings.size() << "\n";
            for (const auto& w : warnings) out << "warning: " << w << "\n";
            out << (store.persistent() ? "service" : "memory only") << "\n";
        }
        const std::string text = out.str();
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// A private session bus with gnome-keyring's Secret Service on it, in a folder of its own.
class KeyringBus {
  public:
    explicit KeyringBus(const std::filesystem::path& home) : home_(home) {
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    }
    ~KeyringBus() { stop(); }

    // `password` unlocks (and on first use creates) the login keyring; none leaves it locked.
    bool start(std::optional<std::string> password) {
        stop();
        FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!bus) return false;
        char line[512] = {};
        if (!fgets(line, sizeof line, bus)) return pclose(bus), false;
        address_ = std::string(line);
        address_.erase(address_.find_last_not_of("\n") + 1);
        if (fgets(line, sizeof line, bus)) bus_pid_ = std::atoi(line);
        pclose(bus);
        const std::string command = fmt::format(
            "{} | env DBUS_SESSION_BUS_ADDRESS='{}' HOME='{}' XDG_DATA_HOME='{}/data' XDG_RUNTIME_DIR='{}/run' "
            "DISPLAY= gnome-keyring-daemon {} --components=secrets --daemonize >/dev/null 2>&1",
            password ? fmt::format("printf %s '{}'", *password) : std::string("true"), address_, home_.string(),
            home_.string(), home_.string(), password ? "--unlock" : "");
        if (test::x11::run(command) != 0) return false;
        // The daemon owns its name on the bus once it answers.
        return test::eventually([&] {
            return test::x11::run(fmt::format("env DBUS_SESSION_BUS_ADDRESS='{}' dbus-send --session --print-reply "
                                              "--dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner "
                                              "string:org.freedesktop.secrets >/dev/null 2>&1",
                                              address_)) == 0;
        });
    }

    void stop() {
        // gnome-keyring-daemon leaves with its bus.
        if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
        bus_pid_ = 0;
        // Its control folder goes with it.
        (void)test::eventually([&] { return !std::filesystem::exists(home_ / "run" / "keyring"); },
                               std::chrono::seconds(5));
    }

    [[nodiscard]] std::map<std::string, std::string> environment() const {
        // No display: an unlock prompt cannot be shown, as to a user who cannot answer it.
        return {{"DBUS_SESSION_BUS_ADDRESS", address_},
                {"DISPLAY", ""},
                {"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    }

  private:
    std::filesystem::path home_;
    std::string address_;
    int bus_pid_ = 0;
};

TEST(X11CredentialStore, WithoutASecretServiceTheSessionLivesInMemoryOnlyWithAWarning) {
    const std::string text = in_child(
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-bus"}},
        [](X11CredentialStore& store, std::ostream& out) {
            out << describe(store.get_password(entry_service, entry_user)) << "\n";
            out << describe(store.set_password(entry_service, entry_user, "{\"refresh_token\":\"r1\"}")) << "\n";
            out << describe(store.get_password(entry_service, entry_user)) << "\n";
            out << describe(store.delete_credential(entry_service, entry_user)) << "\n";
            out << describe(store.delete_credential(entry_service, entry_user)) << "\n";
        });
    EXPECT_TRUE(text.starts_with("no entry\nok\nvalue {\"refresh_token\":\"r1\"}\nok\nno entry\nwarnings 1\n")) << text;
    EXPECT_NE(text.find("the session is kept in memory only"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("memory only\n")) << text;
}

TEST(X11CredentialStore, KeepsTheEntryInGnomeKeyringAcrossProcessesAndThenWithALockedKeyringInMemoryOnly) {
    if (test::x11::run("command -v gnome-keyring-daemon >/dev/null && command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "gnome-keyring-daemon and dbus-daemon are needed (scripts/install-deps installs them)";
    test::TempDir home;
    KeyringBus bus(home.path());
    ASSERT_TRUE(bus.start("test password"));
    EXPECT_EQ(in_child(bus.environment(),
                       [](X11CredentialStore& store, std::ostream& out) {
                           out << describe(store.set_password(entry_service, entry_user, "first")) << "\n";
                           out << describe(store.set_password(entry_service, entry_user, "second")) << "\n";
                           out << describe(store.set_password(entry_service, "other", "third")) << "\n";
                       }),
              "ok\nok\nok\nwarnings 0\nservice\n");
    // Another process finds the entry, replaced, not doubled.
    EXPECT_EQ(in_child(bus.environment(),
                       [](X11CredentialStore& store, std::ostream& out) {
                           out << describe(store.get_password(entry_service, entry_user)) << "\n";
                           out << describe(store.delete_credential(entry_service, entry_user)) << "\n";
                           out << describe(store.get_password(entry_service, entry_user)) << "\n";
                           out << describe(store.delete_credential(entry_service, entry_user)) << "\n";
                           out << describe(store.get_password(entry_service, "other")) << "\n";
                       }),
              "value second\nok\nno entry\nno entry\nvalue third\nwarnings 0\nservice\n");

    // The same keyring, locked, with nobody to unlock it.
    ASSERT_TRUE(bus.start(std::nullopt));
    const std::string locked = in_child(bus.environment(), [](X11CredentialStore& store, std::ostream& out) {
        out << describe(store.set_password(entry_service, entry_user, "fourth")) << "\n";
        out << describe(store.get_password(entry_service, entry_user)) << "\n";
    });
    EXPECT_TRUE(locked.starts_with("ok\nvalue fourth\nwarnings 1\n")) << locked;
    EXPECT_NE(locked.find("the session is kept in memory only"), std::string::npos) << locked;
    EXPECT_TRUE(locked.ends_with("memory only\n")) << locked;
    // Nothing of it reached the keyring.
    ASSERT_TRUE(bus.start("test password"));
    EXPECT_EQ(in_child(bus.environment(),
                       [](X11CredentialStore& store, std::ostream& out) {
                           out << describe(store.get_password(entry_service, entry_user)) << "\n";
                       }),
              "no entry\nwarnings 0\nservice\n");
}

}  // namespace
}  // namespace quorvane::os::x11
