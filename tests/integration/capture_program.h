// The headless program as the capture tests drive it: a simulated user, optionally signed in
// through a stored session in the simulated vault, a simulated desktop described at start, and
// the log on standard error.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "support/json.h"

namespace quorvane::test {

struct CaptureProgramOptions {
    bool signed_in = true;
    // QUORVANE_SIM_DESKTOP: the desktop at start (null: one 1920 x 1080 display).
    support::json::Value desktop = nullptr;
    // settings.json at start (null: none).
    support::json::Value settings = nullptr;
    // Further environment variables of the program (the web service's addresses).
    std::map<std::string, std::string> environment = {};
};

class CaptureProgram {
  public:
    explicit CaptureProgram(CaptureProgramOptions options = {}) {
        const auto vault = dir_.path() / "vault";
        std::filesystem::create_directories(vault);
        if (options.signed_in) {
            const support::json::Value stored = {
                {"refresh_token", "refresh-1"},
                {"profile",
                 {{"uid", "u-1"}, {"email", "kim@example.test"}, {"displayName", "Kim"}, {"photoUrl", nullptr}}},
                {"workspace", nullptr}};
            const support::json::Value entries = {
                {"entries", {{{"service", "com.quorvane.desktop"}, {"user", "session"}, {"secret", stored.dump()}}}}};
            std::ofstream(vault / "credentials.json") << entries.dump();
        }
        if (!options.settings.is_null()) {
            const auto folder = user_.config_home / "com.quorvane.desktop";
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "settings.json") << options.settings.dump();
        }
        std::map<std::string, std::string> extra = {{"QUORVANE_SIM_VAULT_DIR", vault.string()},
                                                    {"QUORVANE_HEADLESS_LOG", "stderr"}};
        if (!options.desktop.is_null()) extra["QUORVANE_SIM_DESKTOP"] = options.desktop.dump();
        extra.insert(options.environment.begin(), options.environment.end());
        environment_ = extra;
        program_.emplace(Program::start(headless_binary(), user_, {}, std::move(extra)));
        auto page = PageClient::open(user_.socket, "main");
        if (!page) {
            ADD_FAILURE() << page.error() << program_->standard_error();
            return;
        }
        main_.emplace(std::move(*page));
    }

    [[nodiscard]] bool ready() const { return main_.has_value(); }
    PageClient& main() { return *main_; }
    Program& program() { return *program_; }
    const UserEnvironment& user() const { return user_; }
    // Everything the program was started with on top of this process's environment.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // The settings file as the program last wrote it.
    support::json::Value settings_file() const {
        std::ifstream in(user_.config_home / "com.quorvane.desktop" / "settings.json");
        return support::json::Value::parse(in, nullptr, false);
    }

    // A page of another window (the countdown, the border), once that window exists.
    std::optional<PageClient> open_page(std::string_view window) {
        auto page = PageClient::open(user_.socket, window);
        if (!page) return std::nullopt;
        return std::move(*page);
    }

  private:
    TempDir dir_;
    UserEnvironment user_{dir_.path()};
    std::optional<Program> program_;
    std::optional<PageClient> main_;
    std::map<std::string, std::string> environment_;
};

}  // namespace quorvane::test
