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
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/desktop_user.h"
#include "kit/build_paths.h"
#include "kit/wait.h"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x11/x11_test_kit.h"

namespace quorvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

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
    double rss_mb = 0;  // resident set sizes added up (shared pages counted in each process)
    double pss_mb = 0;  // proportional set sizes added up (shared pages split between their users)
    std::vector<std::string> processes;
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

TreeMemory tree_memory(int pid) {
    TreeMemory memory;
    add_tree(pid, memory);
    return memory;
}

json to_json(const TreeMemory& m) {
    return {{"rss_mb", std::round(m.rss_mb)}, {"pss_mb", std::round(m.pss_mb)}, {"processes", m.processes}};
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

    json run() {
        if (!user_.service) fail("the local service did not start: " + user_.service_error);
        if (auto installed = user_.run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()});
            !installed)
            fail(installed.error());
        json out;
        out["main"] = measure_main_starts();

        auto program = user_.start(binary);
        auto main = user_.main_window();
        if (!main) fail("no main window\n" + program.standard_error());
        if (auto signed_in = user_.sign_in(*main, program); !signed_in) fail(signed_in.error());
        pid_ = program.pid();

        std::this_thread::sleep_for(10s);
        const auto idle = tree_memory(pid_);
        out["memory"]["idle_home"] = to_json(idle);
        std::cout << fmt::format("idle on home: {:.0f} MB resident ({:.0f} MB proportional): {}\n", idle.rss_mb,
                                 idle.pss_mb, fmt::join(idle.processes, ", "))
                  << std::flush;

        Series selector{"selector", {}}, countdown{"countdown", {}}, border{"border", {}};
        json capture = json::array();
        json after = json::array();
        for (int guide = 1; guide <= guides_; ++guide) {
            one_guide(guide, program, selector, countdown, border, capture, after);
        }
        out["memory"]["during_capture"] = capture;
        out["memory"]["after_guide"] = after;
        for (const Series* s : {&selector, &countdown, &border}) out["paint_ms"][s->name] = s->ms;
        program.kill();
        return out;
    }

  private:
    // Starts and ends the program a few times: the first with empty caches (a first-ever start).
    json measure_main_starts() {
        json starts = json::array();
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

    void one_guide(int guide, Program& program, Series& selector, Series& countdown, Series& border, json& capture,
                   json& after) {
        XDesktop& desktop = user_.desktop;
        auto main = user_.main_window(20s);
        if (!main) fail("main is not on the screen\n" + user_.windows_text());
        main = desktop.wait_until_still(main->id);
        if (!main) fail("main never came to rest");

        // The region: the other program's window with a margin; a patch in its middle, which the
        // selector dims and the countdown dims again, and one on its top edge, where the ring is.
        const XRect region{app_frame_.x - 16, app_frame_.y - 16, app_frame_.width + 32, app_frame_.height + 32};
        const XRect middle{region.x + region.width / 2 - 10, region.y + region.height / 2 - 10, 20, 20};
        const XRect edge{region.x - 8, region.y + region.height / 2 - 10, 16, 20};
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
        if (!dimmed) fail("the selector never showed\n" + user_.windows_text());
        selector.ms.push_back(ms_between(clicked, *dimmed));

        // The last region comes preselected; the first is dragged out.
        const auto selected = [&](const auto& now) { return now == desktop_middle; };
        if (!first_instant(desktop, middle, selected, 1s)) {
            desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
            if (!first_instant(desktop, middle, selected)) fail("the selector shows no selection");
        }
        // Enter at a person's pace, once the selection has come to rest.
        (void)settled(desktop, region);
        // Enter: the countdown dims the region too.
        const auto confirmed = Clock::now();
        desktop.tap_key("Return");
        const auto counting = first_instant(desktop, middle, differs(desktop_middle));
        if (!counting) fail("the countdown never showed\n" + program.standard_error());
        countdown.ms.push_back(ms_between(confirmed, *counting));

        // The border is asked for when the countdown ends; the program's log says when it was
        // built (the info record of its exclusion from capture, written right after the build).
        const std::string built = "overlay border: affinity";
        const auto logged_before = count_of(program.standard_error(), built);
        // The ring counts once the countdown has left the region (it dims the edge as well): a ring
        // that was there before counts from that moment, a little late.
        std::optional<Clock::time_point> requested, gone, ring;
        const auto deadline = Clock::now() + 20s;
        while ((!requested || !ring) && Clock::now() < deadline) {
            const auto now = Clock::now();
            if (!gone && desktop.pixels(middle) == desktop_middle) gone = now;
            if (gone && !ring && desktop.pixels(edge) != desktop_edge) ring = now;
            if (!requested && count_of(program.standard_error(), built) > logged_before) requested = now;
            std::this_thread::sleep_for(2ms);
        }
        if (std::getenv("QUORVANE_BENCH_TRACE"))
            std::cout << fmt::format("  trace: counting {:.0f}, gone {:.0f}, requested {:.0f}, ring {:.0f}\n",
                                     ms_between(confirmed, *counting), gone ? ms_between(confirmed, *gone) : -1.0,
                                     requested ? ms_between(confirmed, *requested) : -1.0,
                                     ring ? ms_between(confirmed, *ring) : -1.0);
        if (!requested || !ring) fail("the border's ring never showed\n" + program.standard_error());
        border.ms.push_back(std::max(0.0, ms_between(*requested, *ring)));

        // Three steps in the other program.
        desktop.activate(app_->window());
        (void)desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app_->window() && w.focused; });
        for (const auto& button : app_->buttons()) {
            const auto uploads = user_.service->request_count(local_service::Endpoint::upload_image);
            desktop.click(button.centre_x(), button.centre_y());
            if (!eventually(
                    [&] { return user_.service->request_count(local_service::Endpoint::upload_image) > uploads; }, 30s))
                fail("no step uploaded\n" + program.standard_error());
        }
        const auto recording = tree_memory(pid_);
        capture.push_back(to_json(recording));

        // Ctrl+Shift+4, a title, Enter; "Done" in the created guide's view.
        const auto guides = user_.service->guides().size();
        desktop.press_chord({"Control_L", "Shift_L", "4"});
        main = user_.main_window(20s);
        if (!main || !(main = desktop.wait_until_still(main->id))) fail("main did not come back to save");
        desktop.type_text(fmt::format("Guide {}", guide));
        desktop.tap_key("Return");
        if (!eventually([&] { return user_.service->guides().size() > guides; }, 60s))
            fail("no guide created\n" + program.standard_error());
        main = desktop.wait_until_still(main->id);
        if (!main) fail("main never came to rest after the save");
        desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + 632);
        std::this_thread::sleep_for(5s);
        const auto idle = tree_memory(pid_);
        after.push_back(to_json(idle));
        std::cout << fmt::format(
                         "guide {}: selector {:.0f} ms, countdown {:.0f} ms, border {:.0f} ms; capturing {:.0f} MB, "
                         "after it {:.0f} MB resident ({:.0f} MB proportional)\n",
                         guide, selector.ms.back(), countdown.ms.back(), border.ms.back(), recording.rss_mb,
                         idle.rss_mb, idle.pss_mb)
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
    return fmt::format("{} {}, {} ({} cores)", name.sysname, name.release, model, std::thread::hardware_concurrency());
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
    json result;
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
