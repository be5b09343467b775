// The capture pipeline of the real headless program on the simulated desktop against the local
// service: start-up until the main window exists, click until the step is appended, click until
// the upload reaches the service, and the peak memory of a capture whose uploads the service
// stalls, for two display sizes and a growing number of steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "bench_frames.h"
#include "benchmarks.h"
#include "kit/build_paths.h"
#include "kit/page_client.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "local_service.h"
#include "support/json.h"

namespace quorvane::bench {
namespace {

using namespace std::chrono_literals;
using Json = support::json::Value;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A field of /proc/<pid>/status in kB ("VmHWM": the peak resident memory).
std::optional<double> status_kb(int pid, const std::string& field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream values(line.substr(field.size() + 1));
        double kb = 0;
        if (values >> kb) return kb;
    }
    return std::nullopt;
}

// User plus system CPU time of the process, in clock ticks.
long cpu_ticks(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return -1;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// The headless program signed in to the local service and capturing a whole display of the
// given size. Sign-in goes through the browser and a second start, as a user's does.
class Capture {
  public:
    static std::unique_ptr<Capture> start(std::uint32_t width, std::uint32_t height, std::string& error) {
        auto capture = std::unique_ptr<Capture>(new Capture());
        if (!capture->begin(width, height, error)) return nullptr;
        return capture;
    }

    local_service::LocalService& service() { return *service_; }
    test::PageClient& page() { return *page_; }
    test::Program& program() { return *program_; }
    [[nodiscard]] std::uint64_t steps() const { return steps_; }

    // One left click at a new place; true once the step it makes is in the published state.
    bool click_and_wait_for_step(Clock::duration limit = 10s) {
        if (!click()) return false;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            auto state = page_->next_event("app:state", 1s);
            if (state && state->at("payload").value("stepCount", std::uint64_t{0}) == steps_ + 1) {
                steps_ += 1;
                return true;
            }
        }
        return false;
    }

    bool click() {
        // Clicks walk over the display so that none repeats the last step's place.
        const double x = 40 + static_cast<double>((steps_ * 97) % (width_ - 80));
        const double y = 40 + static_cast<double>((steps_ * 61) % (height_ - 120));
        return page_
            ->invoke("sim|input", {{"events",
                                    {{{"type", "move"}, {"x", x}, {"y", y}},
                                     {{"type", "press"}, {"button", "left"}},
                                     {{"type", "release"}, {"button", "left"}}}}})
            .has_value();
    }

  private:
    Capture() = default;

    bool begin(std::uint32_t width, std::uint32_t height, std::string& error) {
        width_ = width;
        height_ = height;
        auto started = local_service::LocalService::start();
        if (!started) return (error = started.error(), false);
        service_ = std::move(*started);
        std::filesystem::create_directories(dir_.path() / "vault");
        environment_ = {
            {"QUORVANE_SIM_VAULT_DIR", (dir_.path() / "vault").string()},
            {"QUORVANE_SIM_DESKTOP",
             Json{{"monitors", {{{"handle", 1}, {"primary", true}, {"width", width}, {"height", height}}}}}.dump()},
            {"QUORVANE_WEB_BASE", service_->web_base()},
            {"QUORVANE_API_BASE", service_->api_base()},
            {"QUORVANE_IDENTITY_TOOLKIT_BASE", service_->identity_toolkit_base()},
            {"QUORVANE_SECURE_TOKEN_BASE", service_->secure_token_base()},
            {"QUORVANE_WEB_API_KEY", service_->web_api_key()}};
        program_.emplace(test::Program::start(test::headless_binary(), user_, {}, environment_));
        auto page = test::PageClient::open(user_.socket, "main", 20s);
        if (!page) return (error = page.error(), false);
        page_.emplace(std::move(*page));
        if (!page_->listen("app:state") || !page_->listen("app:signed-in")) return (error = "listen failed", false);

        // Sign in in the browser; the link comes back through a second start.
        if (!page_->invoke("begin_browser_sign_in")) return (error = "begin_browser_sign_in failed", false);
        const auto opened = page_->invoke("headless|opened_urls");
        if (!opened || opened->empty()) return (error = "no sign-in page opened", false);
        auto link = local_service::sign_in_in_browser(opened->back().get<std::string>());
        if (!link) return (error = link.error(), false);
        auto second = test::Program::start(test::headless_binary(), user_, {*link}, environment_);
        if (second.wait(20s) != 0) return (error = "second start failed", false);
        if (!page_->next_event("app:signed-in", 20s)) return (error = "not signed in", false);

        if (!page_->invoke("start_full_screen", {{"displayId", 1}}, 20s)) return (error = "start failed", false);
        // Clicks count once the countdown has handed over to the border.
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            auto state = page_->invoke("snapshot");
            if (state && state->value("phase", "") == "recording" && border_shown()) break;
            std::this_thread::sleep_for(50ms);
        }
        if (!border_shown()) return (error = "the capture did not start", false);
        (void)page_->take_events();
        return true;
    }

    bool border_shown() {
        const auto windows = page_->invoke("headless|windows");
        if (!windows) return false;
        for (const auto& window : *windows)
            if (window.at("label") == "border" && window.at("closed") == false && window.at("visible") == true)
                return true;
        return false;
    }

    test::TempDir dir_;
    test::UserEnvironment user_{dir_.path()};
    std::unique_ptr<local_service::LocalService> service_;
    std::map<std::string, std::string> environment_;
    std::optional<test::Program> program_;
    std::optional<test::PageClient> page_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint64_t steps_ = 0;
};

// Start-up: from starting the program until its main window's page is connected.
void startup_to_main(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        test::UserEnvironment user(dir.path());
        const auto started = Clock::now();
        auto program = test::Program::start(test::headless_binary(), user, {}, {});
        auto page = test::PageClient::open(user.socket, "main", 20s);
        const auto elapsed = Clock::now() - started;
        if (!page) return state.SkipWithError(page.error().c_str());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.PauseTiming();
        program.kill();
        state.ResumeTiming();
    }
}

// Click until the step is appended and published, or until its upload is at the service. The
// counters give the median, the 90th percentile and the largest of the clicks.
void click_latency(benchmark::State& state, std::uint32_t width, std::uint32_t height, bool to_upload) {
    std::string error;
    auto capture = Capture::start(width, height, error);
    if (!capture) return state.SkipWithError(error.c_str());
    std::vector<double> samples;
    for (auto _ : state) {
        const std::size_t uploads = capture->service().request_count(local_service::Endpoint::upload_image);
        const auto clicked = Clock::now();
        if (!capture->click_and_wait_for_step()) return state.SkipWithError("no step appended");
        const auto appended = Clock::now();
        while (capture->service().request_count(local_service::Endpoint::upload_image) == uploads) {
            if (Clock::now() - clicked > 10s) return state.SkipWithError("no upload arrived");
            std::this_thread::sleep_for(100us);
        }
        // Each click waits for the last one's upload, so that steps do not overlap.
        const auto elapsed = (to_upload ? Clock::now() : appended) - clicked;
        samples.push_back(milliseconds(elapsed));
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
    state.counters["max_ms"] = samples.back();
}

// A capture of `steps` clicks while the service holds every upload (or, `failing`, answers every
// one with 503, so that each waits to be tried again): the program's peak memory.
void capture_memory(benchmark::State& state, std::uint32_t width, std::uint32_t height, bool failing) {
    const auto steps = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto capture = Capture::start(width, height, error);
        if (!capture) return state.SkipWithError(error.c_str());
        const int pid = capture->program().pid();
        const double before_kb = status_kb(pid, "VmHWM").value_or(0);
        if (failing) {
            local_service::Fault unavailable;
            unavailable.status = 503;
            capture->service().refuse(local_service::Endpoint::upload_image, unavailable);
        } else {
            capture->service().hold(local_service::Endpoint::upload_image);
        }
        state.ResumeTiming();
        const auto first = Clock::now();
        while (capture->steps() < steps)
            if (!capture->click_and_wait_for_step()) return state.SkipWithError("no step appended");
        const auto clicking = Clock::now() - first;
        state.PauseTiming();
        // Until every screenshot is encoded: the program's CPU time all but stands still (a tick
        // or two for its timers), or half a minute at most.
        const auto settle_limit = Clock::now() + 30s;
        for (long last = -100, now = cpu_ticks(pid); now - last > 2 && Clock::now() < settle_limit;
             last = now, now = cpu_ticks(pid))
            std::this_thread::sleep_for(500ms);
        state.counters["peak_MB"] = status_kb(pid, "VmHWM").value_or(0) / 1024.0;
        state.counters["start_MB"] = before_kb / 1024.0;
        state.counters["held_MB"] = status_kb(pid, "VmRSS").value_or(0) / 1024.0;
        state.counters["threads"] = status_kb(pid, "Threads").value_or(0);
        state.counters["ms_per_step"] = milliseconds(clicking) / static_cast<double>(steps);
        capture->service().stop_refusing(local_service::Endpoint::upload_image);
        capture->service().release(local_service::Endpoint::upload_image);
        capture->program().kill();
        state.ResumeTiming();
    }
}

}  // namespace

void register_pipeline_benchmarks() {
    benchmark::RegisterBenchmark("startup_to_main", startup_to_main)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10);
    // Enough clicks for a steady median; the 4K display's clicks are slower, so fewer of them.
    for (const auto& [w, h, clicks] : {std::tuple{1920u, 1080u, 100}, std::tuple{3840u, 2160u, 30}}) {
        const std::string size = fmt::format("{}x{}", w, h);
        benchmark::RegisterBenchmark(("click_to_step/" + size).c_str(), click_latency, w, h, false)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(clicks);
        benchmark::RegisterBenchmark(("click_to_upload/" + size).c_str(), click_latency, w, h, true)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(30);
    }
    // Memory against the number of steps at 1080p, and against the frame size at 100 steps.
    benchmark::RegisterBenchmark("stalled_capture/1920x1080", capture_memory, 1920u, 1080u, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Arg(100)
        ->Arg(250)
        ->Arg(500);
    benchmark::RegisterBenchmark("stalled_capture/3840x2160", capture_memory, 3840u, 2160u, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Arg(100);
    // Every upload refused: each waits for its next attempt, its request in the upload spool.
    benchmark::RegisterBenchmark("failing_capture/1920x1080", capture_memory, 1920u, 1080u, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Arg(500);
}

}  // namespace quorvane::bench
