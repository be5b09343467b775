// What the account's tests share: the local stand-in service in this process with the program's
// settings pointed at it, an in-memory credential vault, and empty process-wide slots before and
// after each test. Tests that move time make a ManualClock of their own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/browser_sign_in.h"
#include "deeplink/link_handler.h"
#include "kit/manual_clock.h"
#include "kit/wait.h"
#include "local_service.h"
#include "os/sim/sim_credential_store.h"
#include "support/clock.h"
#include "support/process_slots.h"

namespace quorvane::test {

// Sets environment variables for the test's lifetime and restores them afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

  private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// The local service's answer `status` with `body` in place of its own.
inline local_service::Fault reply(int status, std::string body, std::string type = "application/json") {
    local_service::Fault fault;
    fault.mode = local_service::Fault::Mode::reply;
    fault.status = status;
    fault.body = std::move(body);
    fault.content_type = std::move(type);
    return fault;
}

// A profile with only its uid.
inline auth::Profile profile_of(std::string uid) {
    auth::Profile profile;
    profile.uid = std::move(uid);
    return profile;
}

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = local_service::LocalService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
        env.set("QUORVANE_WEB_BASE", service->web_base());
        env.set("QUORVANE_API_BASE", service->api_base());
        env.set("QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base());
        env.set("QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base());
        env.set("QUORVANE_WEB_API_KEY", service->web_api_key());
        env.unset("QUORVANE_HTTP_TIME_LIMIT_MS");
        vault = std::make_shared<os::sim::SimCredentialStore>();
        auth::set_credential_store(vault);
        support::reset_process_slots_for_tests();
    }

    void TearDown() override {
        support::reset_process_slots_for_tests();
        auth::set_credential_store(nullptr);
        service.reset();
    }

    // The credential entry's text, or none.
    [[nodiscard]] std::optional<std::string> stored_text() {
        auto entries = vault->entries();
        EXPECT_TRUE(entries.has_value());
        for (const auto& e : *entries)
            if (e.service == auth::credential_service && e.user == auth::credential_user) return e.secret;
        return std::nullopt;
    }
    void seed_stored_text(const std::string& text) {
        ASSERT_TRUE(vault->seed({std::string(auth::credential_service), std::string(auth::credential_user), text}));
    }

    // A pending sign-in as begin_browser_sign_in leaves it, and the browser's side done at the
    // service: answers the state of the link the page opens.
    std::string sign_in_at_service(const local_service::BrowserUser& user = {}) {
        const auth::SignInChallenge c = auth::new_sign_in_challenge();
        {
            auto& slot = auth::pending_sign_in();
            std::lock_guard lock(slot.mutex);
            slot.pending = auth::PendingSignIn{c.code_verifier, c.state, support::clock::now()};
        }
        auto link = local_service::sign_in_in_browser(auth::sign_in_page_url(c.challenge, c.state), user);
        EXPECT_TRUE(link.has_value()) << link.error();
        if (!link) return {};
        const auto pairs = deeplink::deep_link_query(*link);
        EXPECT_EQ(deeplink::deep_link_action(*link), "auth");
        EXPECT_FALSE(pairs.empty());
        return pairs.empty() ? std::string() : pairs.front().second;
    }

    [[nodiscard]] std::optional<auth::AuthSession> session() {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        return slot.session;
    }

    void install_session(auth::AuthSession s) {
        auto& slot = auth::account_slot();
        std::lock_guard lock(slot.mutex);
        slot.replace(std::move(s));
    }

    ScopedEnvironment env;
    std::unique_ptr<local_service::LocalService> service;
    std::shared_ptr<os::sim::SimCredentialStore> vault;
};

}  // namespace quorvane::test
