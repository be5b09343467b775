// The desktop program in real windows on an X desktop (scripts/bench --desktop runs it inside
// scripts/desktop-session), measured as its user meets it:
//   - from the request of each window to its page's first frame on the screen: main (from the
//     program's start; a first start with empty caches, then again), the region selector (a click
//     on "Select area or window"), the countdown (Enter in the selector) and the border (once the
//     countdown has gone), each read off the screen's pixels;
//   - the resident memory of the program's whole process tree (the program and its web and network
//     processes): idle on the home view, during a capture, and after each of a series of guides.
// Prints a table and writes the figures as JSON (--out FILE).
//
//   quorvane_desktop_bench [--guides N] [--out FILE]
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "desktop/desktop_user.h"
#include "kit/build_paths.h"
#include "kit/wait.h"
#include "support/json.h"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "support/environment.h"
#include "support/threads.h"
#include "x11/x11_test_kit.h"

namespace quorvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using Json = support::json::Value;

const std::filesystem::path binary = QUORVANE_DESKTOP_BINARY;

struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ----- memory

struct TreeMemory {
    double rss_mb = 0;     // resident set sizes added up (a page shared by the processes counted in each)
    double unique_mb = 0;  // the distinct resident pages of the tree (each counted once); 0 when unreadable
    double pss_mb = 0;     // proportional set sizes added up (shared pages split between their users)
    std::vector<std::string> processes;
    std::vector<int> pids;
};

std::optional<long> status_kb(int pid, const std::string& file, const std::string& key) {
    std::ifstream in(fmt::format("/proc/{}/{}", pid, file));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key)) continue;
        std::istringstream fields(line.substr(key.size()));
        long kb = 0;
        if (fields >> kb) return kb;
    }
    return std::nullopt;
}

void add_tree(int pid, TreeMemory& memory) {
    const auto rss = status_kb(pid, "status", "VmRSS:");
    const auto pss = status_kb(pid, "smaps_rollup", "Pss:");
    std::string name;
    std::ifstream(fmt::format("/proc/{}/comm", pid)) >> name;
    if (rss) {
        memory.pids.push_back(pid);
        memory.rss_mb += static_cast<double>(*rss) / 1024.0;
        memory.pss_mb += static_cast<double>(pss.value_or(0)) / 1024.0;
        memory.processes.push_back(fmt::format("{} {:.0f} MB", name, static_cast<double>(*rss) / 1024.0));
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream children(task.path() / "children");
        for (int child = 0; children >> child;) add_tree(child, memory);
    }
}

// The physical pages the processes have resident, each counted once (their page-frame numbers,
// which /proc/<pid>/pagemap shows only with CAP_SYS_ADMIN: without it, 0).
double unique_resident_mb(const std::vector<int>& pids) {
    std::unordered_set<std::uint64_t> frames;
    constexpr std::uint64_t present = 1ULL << 63;
    constexpr std::uint64_t frame_bits = (1ULL << 55) - 1;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries(1 << 16);
    for (const int pid : pids) {
        std::ifstream maps(fmt::format("/proc/{}/maps", pid));
        const int pagemap = ::open(fmt::format("/proc/{}/pagemap", pid).c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) continue;
        for (std::string line; std::getline(maps, line);) {
            std::uint64_t from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || line.find("[vsyscall]") != std::string::npos)
                continue;
            for (std::uint64_t at = from / page; at < to / page;) {
                const std::uint64_t count = std::min<std::uint64_t>(entries.size(), to / page - at);
                const ssize_t got = ::pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                            static_cast<off_t>(at * sizeof(std::uint64_t)));
                if (got <= 0) break;
                const auto read = static_cast<std::uint64_t>(got) / sizeof(std::uint64_t);
                for (std::uint64_t i = 0; i < read; ++i)
                    if ((entries[i] & present) != 0 && (entries[i] & frame_bits) != 0)
                        frames.insert(entries[i] & frame_bits);
                at += read;
            }
        }
        ::close(pagemap);
    }
    return static_cast<double>(frames.size() * page) / (1024.0 * 1024.0);
}

TreeMemory tree_memory(int pid) {
    TreeMemory memory;
    add_tree(pid, memory);
    memory.unique_mb = unique_resident_mb(memory.pids);
    return memory;
}

// With QUORVANE_BENCH_TRACE set to a folder, each process's mappings go there as
// smaps-<label>-<pid> (procfs files copy as empty files: streamed). They are read after the
// distinct pages were counted, so a brief rise may be over by then.
void keep_mappings(const TreeMemory& memory, const std::string& label) {
    const auto trace = support::environment_setting("QUORVANE_BENCH_TRACE");
    if (!trace) return;
    for (const int pid : memory.pids)
        std::ofstream(std::filesystem::path(*trace) / fmt::format("smaps-{}-{}", label, pid))
            << std::ifstream(fmt::format("/proc/{}/smaps", pid)).rdbuf();
}

Json to_json(const TreeMemory& m) {
    return {{"rss_mb", std::round(m.rss_mb)},
            {"unique_mb", std::round(m.unique_mb)},
            {"pss_mb", std::round(m.pss_mb)},
            {"processes", m.processes}};
}

// ----- the screen

// The first instant at which `area` satisfies `done`, sampled as fast as the screen is read.
std::optional<Clock::time_point> first_instant(XDesktop& desktop, const XRect& area,
                                               const std::function<bool(const std::vector<std::uint8_t>&)>& done,
                                               std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto sampled = Clock::now();
        if (done(desktop.pixels(area))) return sampled;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

bool several_colours(const std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 4; i + 3 < pixels.size(); i += 4)
        if (!std::equal(pixels.begin(), pixels.begin() + 3, pixels.begin() + static_cast<std::ptrdiff_t>(i)))
            return true;
    return false;
}

std::vector<std::uint8_t> settled(XDesktop& desktop, const XRect& area) {
    auto before = desktop.pixels(area);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(250ms);
        auto now = desktop.pixels(area);
        if (now == before) return now;
        before = std::move(now);
    }
    return before;
}

struct Series {
    std::string name;
    std::vector<double> ms;
};

class Bench {
  public:
    explicit Bench(int guides) : guides_(guides) {}

    Json run() {
        if (!user_.service) fail("the local service did not start: " + user_.service_error);
        if (auto installed = user_.run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()});
            !installed)
            fail(installed.error());
        Json out;
        out["main"] = measure_main_starts();

        auto program = user_.start(binary);
        auto main = user_.main_window();
        if (!main) fail("no main window\n" + program.standard_error());
        if (auto signed_in = user_.sign_in(*main, program); !signed_in) fail(signed_in.error());
        pid_ = program.pid();

        std::this_thread::sleep_for(10s);
        const auto idle = tree_memory(pid_);
        out["memory"]["idle_home"] = to_json(idle);
        std::cout << fmt::format(
                         "idle on home: {:.0f} MB resident added up, {:.0f} MB distinct pages, {:.0f} MB proportional: "
                         "{}\n",
                         idle.rss_mb, idle.unique_mb, idle.pss_mb, fmt::join(idle.processes, ", "))
                  << std::flush;

        Series selector{"selector", {}}, countdown{"countdown", {}}, border{"border", {}};
        Json capture = Json::array();
        Json after = Json::array();
        for (int guide = 1; guide <= guides_; ++guide) {
            one_guide(guide, program, selector, countdown, border, capture, after);
        }
        out["memory"]["during_capture"] = capture;
        out["memory"]["after_guide"] = after;
        for (const Series* s : {&selector, &countdown, &border}) out["paint_ms"][s->name] = s->ms;
        if (support::environment_setting("QUORVANE_BENCH_TRACE")) {
            std::istringstream log(program.standard_error());
            for (std::string line; std::getline(log, line);)
                if (line.find("page ready") != std::string::npos || line.find("window built") != std::string::npos ||
                    line.find("first frame") != std::string::npos || line.find("did not paint") != std::string::npos)
                    std::cout << "  log: " << line << "\n";
        }
        program.kill();
        return out;
    }

  private:
    // Starts and ends the program a few times: the first with empty caches (a first-ever start).
    Json measure_main_starts() {
        Json starts = Json::array();
        for (int start = 0; start < 4; ++start) {
            const auto requested = Clock::now();
            auto program = user_.start(binary);
            const auto main = user_.main_window(60s);
            if (!main) fail("no main window\n" + program.standard_error());
            const auto mapped = Clock::now();
            const auto painted = first_instant(user_.desktop, main->frame, several_colours, 60s);
            if (!painted) fail("main never painted\n" + program.standard_error());
            starts.push_back({{"start_to_mapped_ms", std::round(ms_between(requested, mapped))},
                              {"start_to_painted_ms", std::round(ms_between(requested, *painted))}});
            std::cout << fmt::format("main, start {} ({}): mapped after {:.0f} ms, painted after {:.0f} ms\n",
                                     start + 1, start == 0 ? "empty caches" : "again", ms_between(requested, mapped),
                                     ms_between(requested, *painted))
                      << std::flush;
            program.kill();
            (void)program.wait(10s);
            (void)user_.desktop.wait_until_gone([](const XClientWindow& w) { return w.title == "Quorvane Desktop"; });
        }
        return starts;
    }

    // Fails the benchmark; with QUORVANE_BENCH_TRACE set to a folder, the screen goes there first.
    [[noreturn]] void failed(const std::string& what) {
        if (const auto trace = support::environment_setting("QUORVANE_BENCH_TRACE"))
            user_.desktop.screenshot(user_.desktop.screen(), std::filesystem::path(*trace) / "failed.png");
        fail(what);
    }

    void one_guide(int guide, Program& program, Series& selector, Series& countdown, Series& border, Json& capture,
                   Json& after) {
        XDesktop& desktop = user_.desktop;
        auto main = user_.main_window(20s);
        if (!main) failed("main is not on the screen\n" + user_.windows_text());
        main = desktop.wait_until_still(main->id);
        if (!main) failed("main never came to rest");

        // The region: the other program's window with a margin; a patch in its middle, which the
        // selector dims and the countdown dims again, and one on its top edge, where the ring is.
        const XRect region{app_frame_.x - 16, app_frame_.y - 16, app_frame_.width + 32, app_frame_.height + 32};
        const XRect middle{region.x + region.width / 2 - 10, region.y + region.height / 2 - 10, 20, 20};
        const XRect edge{region.x - 10, region.y + region.height / 2 - 10, 8, 20};
        const auto desktop_middle = settled(desktop, middle);
        const auto desktop_edge = settled(desktop, edge);
        const auto differs = [](const std::vector<std::uint8_t>& from) {
            return [&from](const std::vector<std::uint8_t>& now) { return now != from; };
        };

        // "Select area or window": the selector dims the display (a corner far from the region and
        // from main; the region itself may be preselected, the last one).
        const auto clicked = Clock::now();
        desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + 215);
        const auto dimmed = first_instant(desktop, corner_, differs(desktop_corner_));
        if (!dimmed) failed("the selector never showed\n" + user_.windows_text());
        selector.ms.push_back(ms_between(clicked, *dimmed));

        // The first region is dragged out; later ones come preselected (the last region, once the
        // page has the selector's context, a moment after it shows).
        const auto selected = [&](const auto& now) { return now == desktop_middle; };
        (void)settled(desktop, region);
        if (guide == 1) {
            desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
            if (!first_instant(desktop, middle, selected)) failed("the selector shows no selection");
        }
        // Enter at a person's pace, once the selection has come to rest. The countdown covers the
        // region: painted, it dims it (the selector leaves its inside as the desktop shows it).
        (void)settled(desktop, region);
        const int pid = pid_;
        const auto countdown_window = [&](const XClientWindow& w) {
            return w.pid == pid && w.override_redirect && w.viewable && w.frame.x == region.x &&
                   w.frame.y == region.y && w.frame.width == region.width && w.frame.height == region.height;
        };
        const auto confirmed = Clock::now();
        desktop.tap_key("Return");
        if (!desktop.wait_for_window(countdown_window, 20s))
            failed("the countdown never came on the screen\n" + user_.windows_text() + program.standard_error());
        const auto counting = first_instant(desktop, middle, differs(desktop_middle));
        if (!counting) failed("the countdown never showed\n" + program.standard_error());
        countdown.ms.push_back(ms_between(confirmed, *counting));

        // The border is asked for when the countdown ends; the program's log says when it was
        // built (the info record of its exclusion from capture, written right after the build).
        // Its ring (with its glow) is watched just outside the region, which the countdown leaves
        // alone, once the selector is gone from there.
        const std::string built = "overlay border: affinity";
        const auto logged_before = count_of(program.standard_error(), built);
        std::optional<Clock::time_point> requested, ring;
        bool clear = false;
        const auto deadline = Clock::now() + 20s;
        while ((!requested || !ring) && Clock::now() < deadline) {
            const auto now = Clock::now();
            const bool desktop_there = desktop.pixels(edge) == desktop_edge;
            if (!requested && count_of(program.standard_error(), built) > logged_before) requested = now;
            if (!clear && desktop_there && !requested) clear = true;
            if (clear && !ring && !desktop_there) ring = now;
            std::this_thread::sleep_for(2ms);
        }
        if (support::environment_setting("QUORVANE_BENCH_TRACE"))
            std::cout << fmt::format("  trace: countdown painted {:.0f}, border built {:.0f}, ring {:.0f}\n",
                                     ms_between(confirmed, *counting),
                                     requested ? ms_between(confirmed, *requested) : -1.0,
                                     ring ? ms_between(confirmed, *ring) : -1.0);
        if (!requested || !ring) failed("the border's ring never showed\n" + program.standard_error());
        border.ms.push_back(std::max(0.0, ms_between(*requested, *ring)));

        // Three steps in the other program.
        desktop.activate(app_->window());
        (void)desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app_->window() && w.focused; });
        for (const auto& button : app_->buttons()) {
            const auto uploads = user_.service->request_count(local_service::Endpoint::upload_image);
            desktop.click(button.centre_x(), button.centre_y());
            if (!eventually(
                    [&] { return user_.service->request_count(local_service::Endpoint::upload_image) > uploads; }, 30s))
                failed("no step uploaded\n" + program.standard_error());
        }
        const auto recording = tree_memory(pid_);
        capture.push_back(to_json(recording));
        if (support::environment_setting("QUORVANE_BENCH_TRACE")) {
            std::cout << fmt::format("  trace: capturing {}\n", fmt::join(recording.processes, ", "));
            keep_mappings(recording, fmt::format("capture-{}", guide));
        }

        // Ctrl+Shift+4, a title, Enter; "Done" in the created guide's view.
        const auto guides = user_.service->guides().size();
        desktop.press_chord({"Control_L", "Shift_L", "4"});
        main = user_.main_window(20s);
        if (!main || !(main = desktop.wait_until_still(main->id))) failed("main did not come back to save");
        desktop.type_text(fmt::format("Guide {}", guide));
        desktop.tap_key("Return");
        if (!eventually([&] { return user_.service->guides().size() > guides; }, 60s))
            failed("no guide created\n" + program.standard_error());
        main = desktop.wait_until_still(main->id);
        if (!main) failed("main never came to rest after the save");
        desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + 632);
        std::this_thread::sleep_for(5s);
        const auto idle = tree_memory(pid_);
        after.push_back(to_json(idle));
        keep_mappings(idle, std::to_string(guide));
        std::cout << fmt::format(
                         "guide {}: selector {:.0f} ms, countdown {:.0f} ms, border {:.0f} ms; capturing {:.0f} MB "
                         "({:.0f} MB distinct), after it {:.0f} MB ({:.0f} MB distinct): {}\n",
                         guide, selector.ms.back(), countdown.ms.back(), border.ms.back(), recording.rss_mb,
                         recording.unique_mb, idle.rss_mb, idle.unique_mb, fmt::join(idle.processes, ", "))
                  << std::flush;
    }

    int guides_;
    DesktopUser user_;
    std::unique_ptr<x11::ButtonApp> app_ =
        std::make_unique<x11::ButtonApp>("Invoice editor", 100, 120, "Save,Open,Send");
    XRect app_frame_ = [this] {
        if (!app_->ready()) fail("the test application did not start");
        const auto w =
            user_.desktop.wait_for_window([&](const XClientWindow& c) { return c.id == app_->window() && c.viewable; });
        if (!w) fail("the test application's window never showed");
        return w->frame;
    }();
    // A corner of the screen, away from the region and from main.
    XRect corner_ = [this] {
        const XRect screen = user_.desktop.screen();
        return XRect{40, screen.height - 80, 40, 40};
    }();
    std::vector<std::uint8_t> desktop_corner_ = settled(user_.desktop, corner_);
    int pid_ = 0;
};

std::string machine() {
    utsname name{};
    uname(&name);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return fmt::format("{} {}, {} ({} cores)", name.sysname, name.release, model, support::threads::usable_cores());
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " / " + five + " / " + fifteen;
}

}  // namespace
}  // namespace quorvane::test

int main(int argc, char** argv) {
    using namespace quorvane::test;
    int guides = 10;
    std::string out_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--guides" && i + 1 < argc) {
            guides = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--out" && i + 1 < argc) {
            out_file = argv[++i];
        } else {
            std::cerr << "usage: quorvane_desktop_bench [--guides N] [--out FILE]\n";
            return 2;
        }
    }
    Json result;
    result["machine"] = machine();
    result["load_before"] = load_average();
    std::cout << "load before: " << load_average() << "\n" << std::flush;
    try {
        Bench bench(guides);
        result.update(bench.run());
    } catch (const Failure& failure) {
        std::cerr << "quorvane_desktop_bench: " << failure.what << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "quorvane_desktop_bench: " << error.what() << "\n";
        return 1;
    }
    result["load_after"] = load_average();
    std::cout << "load after: " << load_average() << "\n";

    // The summary.
    const auto& memory = result["memory"];
    const auto& after = memory["after_guide"];
    double capture_peak = 0;
    for (const auto& m : memory["during_capture"]) capture_peak = std::max(capture_peak, m["rss_mb"].get<double>());
    std::cout << fmt::format(
        "\nmemory (resident, whole process tree): idle on home {} MB, during a capture up to {} MB, "
        "after guide 1 {} MB, after guide {} {} MB\n",
        memory["idle_home"]["rss_mb"].get<double>(), capture_peak, after.front()["rss_mb"].get<double>(), after.size(),
        after.back()["rss_mb"].get<double>());
    for (const char* window : {"selector", "countdown", "border"}) {
        auto ms = result["paint_ms"][window].get<std::vector<double>>();
        std::sort(ms.begin(), ms.end());
        std::cout << fmt::format("{:<10} request to first paint: median {:.0f} ms, worst {:.0f} ms ({} times)\n",
                                 window, ms[ms.size() / 2], ms.back(), ms.size());
    }
    if (!out_file.empty()) std::ofstream(out_file) << result.dump(2) << "\n";
    return 0;
}
