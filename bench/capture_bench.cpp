// The desktop program's capture on an X desktop (scripts/bench --capture runs it inside
// scripts/desktop-session, where Xvfb draws in software):
//   - from a click to its step (the worker's step line in the program's log, written as the step
//     is appended), for a region around another program's window and for the whole display;
//   - the CPU of the program's whole process tree (the program and its web processes) over 30 s
//     of a region capture left idle with its border on the screen, and the X server's.
// Prints the figures; judges nothing.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/desktop_user.h"
#include "kit/build_paths.h"
#include "kit/wait.h"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x11/x11_test_kit.h"

namespace quorvane::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path binary = QUORVANE_DESKTOP_BINARY;

struct Failure {
    std::string what;
};

void require(bool ok, const std::string& what) {
    if (!ok) throw Failure{what};
}

struct ProcessTimes {
    int parent = 0;
    double cpu_seconds = 0.0;  // user + system
    std::string name;
};

// Every process's parent and CPU time, from /proc.
std::map<int, ProcessTimes> processes() {
    std::map<int, ProcessTimes> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state, skip;
        ProcessTimes p;
        p.name = text.substr(open + 1, close - open - 1);
        fields >> state >> p.parent;
        for (int i = 0; i < 9; ++i) fields >> skip;
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        p.cpu_seconds = static_cast<double>(user + system) / tick;
        out[pid] = p;
    }
    closedir(proc);
    return out;
}

// CPU seconds of `root` and every process below it.
double tree_cpu(const std::map<int, ProcessTimes>& all, int root) {
    double total = 0.0;
    for (const auto& [pid, p] : all) {
        for (int at = pid; at > 1;) {
            if (at == root) {
                total += p.cpu_seconds;
                break;
            }
            const auto up = all.find(at);
            at = up == all.end() ? 0 : up->second.parent;
        }
    }
    return total;
}

// This desktop's X server: scripts/desktop-session starts it beside the benchmark.
double x_server_cpu(const std::map<int, ProcessTimes>& all) {
    double total = 0.0;
    for (const auto& [pid, p] : all)
        if (p.name == "Xvfb" && p.parent == getppid()) total += p.cpu_seconds;
    return total;
}

class Bench {
  public:
    Bench() {
        require(user.service != nullptr, "the local service did not start: " + user.service_error);
        app = std::make_unique<x11::ButtonApp>("Invoice editor", 100, 120, "Save,Open,Send");
        require(app->ready(), "the test application did not start");
        editor =
            user.desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app->window() && w.viewable; });
        require(editor.has_value(), "the test application's window is not on the screen");
        require(user.run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}).has_value(),
                "scripts/install-desktop-entry failed");
        program.emplace(user.start(binary));
        main = user.main_window();
        require(main.has_value(), "no main window");
        const auto signed_in = user.sign_in(*main, *program);
        require(signed_in.has_value(), signed_in ? "" : signed_in.error());
    }

    // A region 16 pixels around the test application's window, drawn in the selector.
    void start_region_capture() {
        const XRect region{editor->frame.x - 16, editor->frame.y - 16, editor->frame.width + 32,
                           editor->frame.height + 32};
        std::optional<XClientWindow> selector;
        for (int attempt = 0; attempt < 10 && !selector; ++attempt) {
            main = user.main_window(10s);
            require(main.has_value(), "main is not on the screen");
            user.desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + 215);
            selector = user.desktop.wait_for_window(
                [](const XClientWindow& w) { return w.title == "Select Area" && w.viewable; }, 5s);
        }
        require(selector.has_value(), "no region selector");
        std::this_thread::sleep_for(2s);  // its page is up
        user.desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
        std::this_thread::sleep_for(500ms);
        user.desktop.tap_key("Return");
        require(border_up(), "no border after the countdown");
    }

    // Ctrl+Shift+3, pressed again should main not have been idle yet.
    bool start_display_capture() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            user.desktop.press_chord({"Control_L", "Shift_L", "3"});
            if (border_up(15s)) return true;
        }
        return false;
    }

    bool border_up(std::chrono::milliseconds timeout = 30s) {
        return user.desktop
            .wait_for_window([](const XClientWindow& w) { return w.viewable && w.title == "Quorvane Capture"; },
                             timeout)
            .has_value();
    }

    struct Clicks {
        std::vector<double> to_step;  // milliseconds from each click to its step
        std::vector<double> beneath;  // of which the badge was off the screen for the grab
    };

    // `clicks` clicks on the buttons in turn.
    Clicks click_to_step(int clicks) {
        user.desktop.activate(app->window());
        (void)user.desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app->window() && w.focused; });
        Clicks out;
        for (int i = 0; i < clicks; ++i) {
            const auto& button = app->buttons()[static_cast<std::size_t>(i) % app->buttons().size()];
            user.desktop.move_pointer(button.centre_x(), button.centre_y());
            std::this_thread::sleep_for(600ms);  // no repeat of the last click
            // The worker's line for the step, after what the log holds now.
            const std::size_t from = program->standard_error().size();
            const auto logged = [&] { return program->standard_error().find(": click (", from) != std::string::npos; };
            const auto clicked = Clock::now();
            user.desktop.click(button.centre_x(), button.centre_y());
            while (!logged() && Clock::now() - clicked < 10s)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            require(logged(), "no step for a click on " + button.name);
            out.to_step.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
            const std::string log = program->standard_error();
            const std::string hidden = "overlay(s) off the area in ";
            if (const auto at = log.find(hidden, from); at != std::string::npos)
                out.beneath.push_back(std::atof(log.c_str() + at + hidden.size()));
        }
        return out;
    }

    // Ctrl+Shift+4, then Discard in the save view (a second click confirms it).
    void discard() {
        user.desktop.press_chord({"Control_L", "Shift_L", "4"});
        main = user.main_window(20s);
        require(main.has_value(), "main did not come back");
        main = user.desktop.wait_until_still(main->id);
        require(main.has_value(), "main never settled");
        for (int press = 0; press < 2; ++press) {
            user.desktop.click(main->frame.x + main->frame.width * 3 / 4, main->frame.y + main->frame.height - 36);
            std::this_thread::sleep_for(1s);
        }
        std::this_thread::sleep_for(1s);
    }

    DesktopUser user;
    std::unique_ptr<x11::ButtonApp> app;
    std::optional<XClientWindow> editor;
    std::optional<Program> program;
    std::optional<XClientWindow> main;
};

std::string spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char text[160];
    std::snprintf(text, sizeof text, "median %.1f ms, 90th percentile %.1f ms, worst %.1f ms", ms[ms.size() / 2],
                  ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.back());
    return text;
}

void report(const char* what, const Bench::Clicks& clicks) {
    std::printf("%s: %zu clicks, %s\n", what, clicks.to_step.size(), spread(clicks.to_step).c_str());
    if (!clicks.beneath.empty())
        std::printf("  of which the badge off the screen for %zu grabs: %s\n", clicks.beneath.size(),
                    spread(clicks.beneath).c_str());
}

}  // namespace
}  // namespace quorvane::test

int main() {
    using namespace quorvane::test;
    try {
        Bench bench;
        bench.start_region_capture();
        std::this_thread::sleep_for(3s);  // the border's page has settled
        const auto before = processes();
        const auto start = Clock::now();
        std::this_thread::sleep_for(30s);
        const auto after = processes();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "idle region capture, %.0f s: the program's process tree %.1f %% of one core, the X server %.1f %%\n",
            seconds, 100.0 * (tree_cpu(after, bench.program->pid()) - tree_cpu(before, bench.program->pid())) / seconds,
            100.0 * (x_server_cpu(after) - x_server_cpu(before)) / seconds);
        report("click to step, region 520 x 264", bench.click_to_step(20));
        bench.discard();
        require(bench.start_display_capture(), "no border for the whole display");
        report("click to step, whole display 1920 x 1080", bench.click_to_step(20));
    } catch (const Failure& failure) {
        std::cerr << "quorvane_capture_bench: " << failure.what << "\n";
        return 1;
    }
    return 0;
}
