// Files the program rewrites (settings.json, the simulated credential vault) survive the program
// being killed at any moment: every later start reads the content of the last write that
// finished or of the one that was under way, never a torn file that would read as the defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/settings.h"
#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"

namespace quorvane::test {
namespace {

using Json = support::json::Value;
namespace fs = std::filesystem;

// Each write removes one saved region and stores one secret, so the k-th version of either file
// is told apart from every other by its content: regions r<k>.. are left, the secret is "v<k>".
// Every write serializes every region left, so the test's work grows with the square of this; a
// debug sanitizer build takes half a minute for it (three minutes at 1000).
constexpr int write_count = 300;

std::string region_name(int k) { return fmt::format("r{:04}", k); }
// Long enough that a write takes more than one system call's worth of time on a slow disk.
std::string secret_of(int k) { return fmt::format("v{}-{}", k, std::string(200, 'x')); }

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

commands::Settings initial_settings() {
    commands::Settings settings;
    for (int k = 0; k < write_count; ++k) {
        settings.saved_regions.push_back({region_name(k), 1, {double(k), 0.0, 640.0, 480.0}});
    }
    return settings;
}

// How many writes the regions left in `regions` stand for: r<k>..r<write_count-1> left means k;
// none when the list is no such suffix.
std::optional<int> settings_version(const std::vector<std::string>& names) {
    const int k = write_count - static_cast<int>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != region_name(k + static_cast<int>(i))) return std::nullopt;
    }
    return k;
}

std::vector<std::string> names_of(const std::vector<commands::SavedRegion>& regions) {
    std::vector<std::string> names;
    for (const auto& region : regions) names.push_back(region.name);
    return names;
}

std::vector<std::string> names_of(const Json& listing) {
    std::vector<std::string> names;
    for (const auto& region : listing) names.push_back(region.at("name").get<std::string>());
    return names;
}

// A kill leaves the system's file cache as it was, so what a later start reads does not depend on
// the disk: a memory-backed folder, where there is one, spares the test the thousands of fsyncs.
fs::path fast_temporary_folder() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
    return fs::temp_directory_path();
}

class CrashSafety : public ::testing::Test {
  protected:
    fs::path settings_file() const { return user.config_home / "com.quorvane.desktop" / "settings.json"; }
    fs::path vault_dir() const { return dir.path() / "vault"; }

    TempDir dir{fast_temporary_folder()};
    UserEnvironment user{dir.path()};
};

TEST_F(CrashSafety, SettingsAndVaultReadWholeAfterKillsAtRandomMoments) {
    fs::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary) << commands::settings_file_text(initial_settings());

    std::mt19937 random(20261216);
    // Writes 0..confirmed-1 were answered before the kill, so they finished; writes up to sent-1
    // were asked for and may have run, or have been under way when the process died.
    int confirmed = 0;
    int sent = 0;
    int rounds = 0;
    while (true) {
        SCOPED_TRACE(fmt::format("round {}: {} writes answered, {} sent", rounds, confirmed, sent));
        ++rounds;

        // What is on the disk now reads whole, as one of the versions that may have been written.
        const auto on_disk = commands::parse_settings(read_file(settings_file()));
        ASSERT_TRUE(on_disk.has_value()) << "settings.json is torn:\n" << read_file(settings_file());
        const auto disk_version = settings_version(names_of(on_disk->saved_regions));
        ASSERT_TRUE(disk_version.has_value());
        ASSERT_GE(*disk_version, confirmed);
        ASSERT_LE(*disk_version, sent);

        // The program reads the same at start, for both files.
        auto program = Program::start(headless_binary(), user, {}, {{"QUORVANE_SIM_VAULT_DIR", vault_dir().string()}});
        auto opened = PageClient::open(user.socket, "main");
        ASSERT_TRUE(opened) << opened.error() << program.standard_error();
        PageClient& page = *opened;
        // Deleting a region no one has lists what the program read (and rewrites the same content).
        const auto listing = page.invoke("delete_saved_region", {{"name", "none"}});
        ASSERT_TRUE(listing) << listing.error().dump();
        EXPECT_EQ(settings_version(names_of(*listing)), disk_version) << "the program read other settings";
        const auto secret = page.invoke("sim|credential_get", {{"service", "crash-test"}, {"user", "u"}});
        ASSERT_TRUE(secret) << "the vault is unreadable: " << secret.error().dump();
        if (sent == 0) {
            EXPECT_EQ(*secret, nullptr);
        } else {
            bool known = false;
            for (int k = std::max(confirmed - 1, 0); k < sent && !known; ++k) known = *secret == secret_of(k);
            EXPECT_TRUE(known) << "the vault holds " << secret->dump();
        }
        // The next writes start from what was read.
        confirmed = sent = *disk_version;
        if (sent == write_count) break;

        // Ask for a batch of writes and kill the program once a random one of them has been
        // answered, while the rest are being written.
        const int batch = std::min(std::uniform_int_distribution(10, 29)(random), write_count - sent);
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < batch; ++i) {
            page.send("delete_saved_region", {{"name", region_name(sent + i)}});
            ids.push_back(page.send("sim|credential_set",
                                    {{"service", "crash-test"}, {"user", "u"}, {"secret", secret_of(sent + i)}}));
        }
        const int answered = std::uniform_int_distribution(0, batch - 1)(random);
        // Up to 58 synced writes go before that answer; a sanitizer build on a busy machine needs
        // far longer for them than the client's usual wait.
        const auto reply = page.wait_reply(ids[static_cast<std::size_t>(answered)], std::chrono::seconds(120));
        ASSERT_TRUE(reply) << reply.error().dump() << program.standard_error();
        // A moment more, so that the kill lands anywhere inside a write, not just between two.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 3000)(random)));
        program.kill();
        fs::remove(user.socket);
        confirmed = sent + answered + 1;
        sent += batch;
    }
    EXPECT_GT(rounds, 10);
}

}  // namespace
}  // namespace quorvane::test
