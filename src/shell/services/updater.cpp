// The updater: reads the release manifest at the configured address, offers a newer release to
// the page, and installs it only after its minisign signature has been verified against the
// configured public key.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "shell/app.h"
#include "shell/services/builtin.h"
#include "shell/update_install.h"
#include "shell/update_manifest.h"
#include "support/base64.h"
#include "support/executable_path.h"
#include "support/http.h"
#include "support/log.h"
#include "support/minisign.h"
#include "support/runtime.h"

namespace quorvane::shell::services {

namespace {

namespace json = support::json;
namespace minisign = support::minisign;

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::updater";

constexpr std::string_view updater_shape =
    R"(updater settings must be {"endpoints": ["https://..."], "pubkey": "<minisign public key, base64>"})";

// The manifest is a small text and the package a whole program, so each has its own time and size
// limits, and the Updater holds one HTTP client for each.
constexpr std::chrono::seconds manifest_time_limit{30};
constexpr std::chrono::minutes package_time_limit{10};
constexpr std::size_t max_manifest_bytes = 1024 * 1024;
constexpr std::size_t max_package_bytes = 512u * 1024u * 1024u;

// An offer made by check. The page gets only its rid, so the address and signature used for the
// install come from here and not from the page's call.
struct PendingUpdate {
    SemVer version;
    ReleasePackage package;
};

// What the commands' tasks share; they may outlive the service's shutdown.
class Updater {
  public:
    Updater(std::vector<std::string> endpoints, minisign::PublicKey key, SemVer current,
            std::unique_ptr<UpdateInstaller> installer, std::unique_ptr<support::HttpClient> manifest_client,
            std::unique_ptr<support::HttpClient> package_client)
        : endpoints_(std::move(endpoints)),
          key_(key),
          current_(std::move(current)),
          installer_(std::move(installer)),
          manifest_client_(std::move(manifest_client)),
          package_client_(std::move(package_client)) {}

    // null when no newer release exists, else the update the page may install by its "rid".
    std::expected<json::Ordered, std::string> check() {
        std::vector<std::string> failures;
        // Endpoints are tried in order, and only a manifest that cannot be fetched or parsed moves
        // on to the next. The first readable one decides, even when it holds nothing newer or its
        // offer fails.
        for (const auto& endpoint : endpoints_) {
            auto manifest = fetch_manifest(endpoint);
            if (!manifest) {
                failures.push_back(manifest.error());
                continue;
            }
            // An empty manifest is the server's "no update". Equal precedence is not newer either:
            // with 1.2.0 running, 1.2.0+b gives null, while with 1.2.0-beta.1 running, 1.2.0 is
            // offered.
            if (!*manifest || compare_precedence((*manifest)->version, current_) <= 0) return json::Ordered(nullptr);
            return offer(**manifest);
        }
        std::string joined;
        // Reached only when every endpoint has failed. init refuses an empty endpoint list, so
        // there is at least one failure to report, joined as "first; second".
        for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
        return std::unexpected(joined);
    }

    // Lets one install run at a time. The lock is held to claim and to clear installing_ but not
    // during the download, so a check can go on meanwhile; a second install gets an error at once
    // instead of waiting.
    std::expected<void, std::string> download_and_install(std::uint64_t rid) {
        PendingUpdate update;
        {
            std::lock_guard lock(mutex_);
            const auto it = pending_.find(rid);
            if (it == pending_.end()) return std::unexpected(fmt::format("no update {}: check for updates first", rid));
            if (installing_) return std::unexpected(std::string("an update is already being installed"));
            installing_ = true;
            // A copy, so the download can use it after the lock is released.
            update = it->second;
        }
        auto installed = download_verify_install(update);
        std::lock_guard lock(mutex_);
        // Cleared after a failure too. The entry is erased only on success, so the page can try
        // again with the same rid.
        installing_ = false;
        if (installed) pending_.erase(rid);
        return installed;
    }

  private:
    // none for "no update" (204 No Content).
    std::expected<std::optional<ReleaseManifest>, std::string> fetch_manifest(const std::string& url) {
        support::HttpRequest request{support::HttpMethod::get, url, {{"Accept", "application/json"}}, {}};
        auto response = manifest_client_->send(request);
        if (!response) return std::unexpected("cannot reach the update server: " + response.error().describe());
        // 204 is itself a success status in HTTP, so it has to be caught before the body is read:
        // an empty body is no manifest.
        if (response->status == 204) return std::nullopt;
        if (!response->is_success()) {
            // This text ends up in the log and on the page, so the address goes through redact_url
            // first.
            return std::unexpected(fmt::format("the update server answered {} for {}",
                                               support::status_display(response->status), support::redact_url(url)));
        }
        auto body = response->read_body();
        if (!body) return std::unexpected("cannot read the release manifest: " + body.error().describe());
        auto manifest = parse_release_manifest(*body);
        if (!manifest) return std::unexpected(manifest.error());
        return std::optional<ReleaseManifest>(std::move(*manifest));
    }

    // Turns a newer release into the page's offer. The platform's package, its address and the
    // form of its signature are all checked before a rid is given out, so pending_ holds only
    // entries that passed. Whether the signature fits the package can only be known after the
    // download.
    std::expected<json::Ordered, std::string> offer(const ReleaseManifest& manifest) {
        const std::string platform = installer_->platform();
        const auto package = manifest.platforms.find(platform);
        if (package == manifest.platforms.end()) {
            return std::unexpected(
                fmt::format("the release {} has no package for {}", manifest.version.to_string(), platform));
        }
        if (auto allowed = check_update_url(package->second.url); !allowed) {
            return std::unexpected("the release's package address is refused: " + allowed.error());
        }
        if (auto signature = minisign::parse_signature(package->second.signature); !signature) {
            return std::unexpected("the release's signature is malformed: " + signature.error());
        }
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(mutex_);
            // Rids start at 1 and are not reused. Checking twice for the same release gives two
            // rids, and the earlier one stays valid until its own install succeeds.
            rid = next_rid_++;
            pending_[rid] = PendingUpdate{manifest.version, package->second};
        }
        json::Ordered update = json::Ordered::object();
        update["rid"] = rid;
        update["currentVersion"] = current_.to_string();
        update["version"] = manifest.version.to_string();
        // The date and the notes are optional in the manifest; null keeps both keys present for
        // the page.
        update["date"] = manifest.pub_date ? json::Ordered(*manifest.pub_date) : json::Ordered(nullptr);
        update["body"] = manifest.notes ? json::Ordered(*manifest.notes) : json::Ordered(nullptr);
        return update;
    }

    // The steps run from cheap to final: version, signature form, download, verification, install.
    // Each failure returns before the next step, so the installer is reached only by a package
    // that passed them all.
    std::expected<void, std::string> download_verify_install(const PendingUpdate& update) {
        // Checked again where it matters: nothing older than or equal to the running version.
        if (compare_precedence(update.version, current_) <= 0) {
            return std::unexpected(fmt::format("refusing to install {}: it is not newer than {}",
                                               update.version.to_string(), current_.to_string()));
        }
        // Parsed before the request, so a malformed signature costs no download.
        auto signature = minisign::parse_signature(update.package.signature);
        if (!signature) return std::unexpected("the update's signature is malformed: " + signature.error());

        support::HttpRequest request{support::HttpMethod::get, update.package.url, {}, {}};
        auto response = package_client_->send(request);
        const std::string where = support::redact_url(update.package.url);
        if (!response) return std::unexpected("cannot download the update: " + response.error().describe());
        if (!response->is_success()) {
            return std::unexpected(fmt::format("the download server answered {} for {}",
                                               support::status_display(response->status), where));
        }
        auto package = response->read_body();
        if (!package) return std::unexpected("the download of the update broke off: " + package.error().describe());

        // Has to stay between the download and the install. It covers the complete body held in
        // memory, and the installer then gets those same bytes, so nothing is fetched or read
        // again after the check.
        if (auto verified = minisign::verify(key_, *signature, support::as_bytes(*package)); !verified) {
            return std::unexpected(fmt::format("the update {} from {} was not installed: {}",
                                               update.version.to_string(), where, verified.error()));
        }
        if (auto installed = installer_->install(support::as_bytes(*package)); !installed) {
            return std::unexpected(installed.error().message);
        }
        support::log::info(log_target, "installed update {} (was {})", update.version.to_string(),
                           current_.to_string());
        return {};
    }

    const std::vector<std::string> endpoints_;
    const minisign::PublicKey key_;
    const SemVer current_;
    const std::unique_ptr<UpdateInstaller> installer_;
    const std::unique_ptr<support::HttpClient> manifest_client_;
    const std::unique_ptr<support::HttpClient> package_client_;

    // Guards the three members below. Those above are set at construction and do not change, so
    // the tasks read them without the lock.
    std::mutex mutex_;
    std::map<std::uint64_t, PendingUpdate> pending_;
    std::uint64_t next_rid_ = 1;
    bool installing_ = false;
};

// Seconds and minutes convert to milliseconds on the call: 30 s arrives as 30000, 10 min as
// 600000. `max_bytes` is the client's limit on a response.
Result<std::unique_ptr<support::HttpClient>> http_client(std::chrono::milliseconds time_limit, std::size_t max_bytes) {
    auto client = support::HttpClient::create({support::configured_time_limit(time_limit), max_bytes});
    if (!client) return fail(ErrorKind::os, "the updater has no HTTP client: " + client.error().describe());
    return std::move(*client);
}

// Checks the settings once at build and turns the page's commands into tasks on the runtime. The
// network work and its state are in Updater, which the tasks share with this service.
class UpdaterService final : public Service {
  public:
    explicit UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return "updater"; }

    Result<InitOutcome> init(const AppHandle& app, const ServiceContext&, const StartInfo&) override {
        const auto& plugins = app.context().config.plugins;
        const auto it = plugins.find("updater");
        // Settings are required here: a program that registers the updater without them fails to
        // build its application.
        if (it == plugins.end()) return fail(ErrorKind::invalid_argument, "the updater has no settings");
        const auto& settings = it->second;
        // Each test relies on the ones before it, and a key is read only after contains has found
        // it. At least one endpoint and a key that is not empty are required.
        if (!settings.is_object() || !settings.contains("endpoints") || !settings["endpoints"].is_array() ||
            settings["endpoints"].empty() || !settings.contains("pubkey") || !settings["pubkey"].is_string() ||
            settings["pubkey"].get_ref<const std::string&>().empty()) {
            return fail(ErrorKind::invalid_argument, std::string(updater_shape));
        }
        std::vector<std::string> endpoints;
        for (const auto& endpoint : settings["endpoints"]) {
            if (!endpoint.is_string()) return fail(ErrorKind::invalid_argument, std::string(updater_shape));
            // offer applies the same check to the package address, so endpoints and downloads
            // follow one rule.
            if (auto allowed = check_update_url(endpoint.get_ref<const std::string&>()); !allowed) {
                return fail(ErrorKind::invalid_argument, "updater endpoint " + allowed.error());
            }
            endpoints.push_back(endpoint.get<std::string>());
        }
        // Parsed at build, so an unusable key shows at the first start and not only when an update
        // arrives.
        auto key = read_public_key(settings["pubkey"].get_ref<const std::string&>());
        if (!key) return fail(ErrorKind::invalid_argument, "the updater's public key is not usable: " + key.error());

        std::filesystem::path program;
        if (options_.program) {
            program = *options_.program;
        } else {
            auto running = support::executable_path();
            if (!running) return fail(ErrorKind::os, std::move(running.error()));
            program = std::move(*running);
        }
        auto manifest_client = http_client(manifest_time_limit, max_manifest_bytes);
        if (!manifest_client) return std::unexpected(manifest_client.error());
        auto package_client = http_client(package_time_limit, max_package_bytes);
        if (!package_client) return std::unexpected(package_client.error());
        // Created last, once everything above that can fail has succeeded. The version passed here
        // is the one that check and the install compare releases with.
        updater_ = std::make_shared<Updater>(std::move(endpoints), *key, app.context().package_info.version,
                                             make_update_installer(std::move(program)), std::move(*manifest_client),
                                             std::move(*package_client));
        return InitOutcome::proceed;
    }

    bool handle_command(const AppHandle&, InvokeRequest& request) override {
        // The task captures its own copies of the updater pointer and the responder, because
        // `request` is only a reference and the answer comes after this method has returned true.
        if (request.command == "updater|check") {
            // The network is never waited for on the main thread.
            (void)support::runtime::runtime().spawn([updater = updater_, responder = request.responder] {
                auto update = updater->check();
                if (update) {
                    responder.ok(std::move(*update));
                } else {
                    // The log gets an excerpt, the page the full text.
                    support::log::warn(log_target, "update check failed: {}", support::log_excerpt(update.error()));
                    responder.err(update.error());
                }
            });
            return true;
        }
        if (request.command == "updater|download_and_install") {
            const auto rid = request.args.find("rid");
            // A negative, fractional or text rid is refused here. 0 passes, but
            // download_and_install finds no update for it, since rids start at 1.
            if (rid == request.args.end() || !rid->is_number_unsigned()) {
                request.responder.err(invalid_args_message(request.command, "rid", "expected an update's rid"));
                return true;
            }
            (void)support::runtime::runtime().spawn(
                [updater = updater_, responder = request.responder, id = rid->get<std::uint64_t>()] {
                    // The rid was read from the arguments when the task was created, so the task
                    // does not touch the request.
                    auto installed = updater->download_and_install(id);
                    if (installed) {
                        responder.ok(nullptr);
                    } else {
                        support::log::error(log_target, "update install failed: {}",
                                            support::log_excerpt(installed.error()));
                        responder.err(installed.error());
                    }
                });
            return true;
        }
        // Answered with a reason and true, so the page learns which command to use instead of
        // being told that this one does not exist.
        if (request.command == "updater|download" || request.command == "updater|install") {
            request.responder.err(fmt::format(
                "{} is not offered: the updater downloads and installs in one step (updater|download_and_install)",
                request.command));
            return true;
        }
        return false;
    }

  private:
    // The settings hold the base64 of the two-line public-key file.
    static std::expected<minisign::PublicKey, std::string> read_public_key(const std::string& base64_text) {
        // There are two layers: decoding gives the text of the key file, which parse_public_key
        // then reads. The view points into `file`, which lives until the parse has returned.
        auto file = support::base64::decode(base64_text);
        if (!file) return std::unexpected("not base64: " + file.error().message);
        return minisign::parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    }

    UpdaterOptions options_;
    // Empty until init has succeeded; the commands rely on it being set. Running tasks hold it
    // too, so it can outlive this service.
    std::shared_ptr<Updater> updater_;
};

}  // namespace

std::unique_ptr<Service> make_updater(UpdaterOptions options) {
    return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace quorvane::shell::services
