// latency_probe: how long a click on a sidebar row takes to reach the screen. Starts a program on the X display
// named by DISPLAY, waits for its window "Settings" to show content and settle, then clicks sidebar rows through
// the XTest extension (real pointer events of the X server) and waits, through the DAMAGE extension, for the first
// update of the window whose page title area differs from before the click: the presented frame of the new page.
// Each row is clicked RUNS times, always coming from another row. A row given as ID:X,Y:end lies below the sidebar's
// fold: the sidebar is scrolled to its end with the wheel (over --sidebar X,Y) before the pointer goes to it, and back
// to its top for the rows without ":end"; the scroll is drawn and settled before the click is timed.
//
//   latency_probe [--runs N] [--wait SECONDS] [--sidebar X,Y] [--row ID:X,Y[:end]]... -- PROGRAM [ARGS...]
//
// Prints one line per row, "row=<id> median-ms=<ms> p90-ms=<ms> max-ms=<ms> frames=<updates until the new page,
// median>" (p90: the nearest-rank 90th percentile), and "all median-ms=<ms> p90-ms=<ms> max-ms=<ms>"; a row whose
// clicks never reached the screen gets "row=<id> missed=<clicks>"; last "memory rss-kb=<resident KiB> hwm-kb=<peak
// resident KiB>", the program's VmRSS and VmHWM once the window settled after the last click. Exits 0 when every click reached the screen,
// 1 when one did not within the wait (2 s unless --wait says otherwise; a click that missed is waited out before
// the next, for as long again).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include "x11_probe.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) { smoke::die("latency_probe", message); }

using smoke::find_named;
using smoke::ignore_errors;

// The pixels of the page's title area (right of the sidebar, where every page has its header); empty when the
// window cannot be read.
std::vector<unsigned long> title_area(Display* display, Window window)
{
    constexpr int x = 280;
    constexpr int y = 16;
    constexpr int width = 520;
    constexpr int height = 64;
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    std::vector<unsigned long> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            pixels.push_back(XGetPixel(image, column, row));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// Waits for the next damage report of the window until `deadline`; answers when it came (none at the deadline).
std::optional<Clock::time_point> next_damage(Display* display, Damage damage, int damage_event,
                                             Clock::time_point deadline)
{
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damage_event + XDamageNotify) {
                const Clock::time_point at = Clock::now();
                XDamageSubtract(display, damage, None, None);
                return at;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        (void)::poll(&fd, 1, static_cast<int>(left));
        XEventsQueued(display, QueuedAfterReading);
    }
}

// Waits until the window was not drawn for `quiet` (at most `limit`).
void settle(Display* display, Damage damage, int damage_event, std::chrono::milliseconds quiet,
            std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (!next_damage(display, damage, damage_event, std::min(end, Clock::now() + quiet))) {
            return;
        }
    }
}

struct Row {
    std::string id;
    int x = 0;
    int y = 0;
    bool at_end = false;  // shown when the sidebar is scrolled to its end
    std::vector<double> latencies;
    std::vector<int> frames;
    int missed = 0;
};

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[(values.size() - 1) / 2];
}

// The nearest-rank percentile: the smallest value with at least `percent` of the values at or below it.
double percentile(std::vector<double> values, int percent)
{
    if (values.empty()) {
        return 0.0;
    }
    std::ranges::sort(values);
    const std::size_t rank = (values.size() * static_cast<std::size_t>(percent) + 99) / 100;
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// The program's resident memory now and at its peak (VmRSS and VmHWM of /proc/PID/status, in KiB); -1 for one that
// cannot be read.
struct Memory {
    long rss_kib = -1;
    long hwm_kib = -1;
};

Memory memory_of(pid_t pid)
{
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            memory.rss_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        } else if (line.starts_with("VmHWM:")) {
            memory.hwm_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return memory;
}

// Ends the program under test: asked first, killed after two seconds.
void stop_program(pid_t child)
{
    kill(child, SIGTERM);
    for (int wait = 0; wait < 200; ++wait) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

[[noreturn]] void fail_stopping(pid_t child, const std::string& message)
{
    stop_program(child);
    die(message);
}

// A row as --row gives it: ID:X,Y, or ID:X,Y:end for a row below the sidebar's fold.
Row parse_row(const std::string& spec)
{
    const auto colon = spec.find(':');
    Row row;
    int used = 0;
    if (colon == std::string::npos || std::sscanf(spec.c_str() + colon + 1, "%d,%d%n", &row.x, &row.y, &used) != 2) {
        die("--row takes ID:X,Y or ID:X,Y:end");
    }
    const std::string rest = spec.substr(colon + 1 + static_cast<std::size_t>(used));
    if (rest == ":end") {
        row.at_end = true;
    } else if (!rest.empty()) {
        die("--row takes ID:X,Y or ID:X,Y:end");
    }
    row.id = spec.substr(0, colon);
    return row;
}

// One line per row and one over all rows.
void print_results(const std::vector<Row>& rows)
{
    std::vector<double> all;
    for (const Row& row : rows) {
        if (row.latencies.empty()) {
            std::printf("row=%s missed=%d\n", row.id.c_str(), row.missed);
            continue;
        }
        std::vector<double> frames(row.frames.begin(), row.frames.end());
        std::printf("row=%s median-ms=%.1f p90-ms=%.1f max-ms=%.1f frames=%.0f", row.id.c_str(), median(row.latencies),
                    percentile(row.latencies, 90), *std::ranges::max_element(row.latencies), median(frames));
        if (row.missed > 0) {
            std::printf(" missed=%d", row.missed);
        }
        std::printf("\n");
        all.insert(all.end(), row.latencies.begin(), row.latencies.end());
    }
    if (!all.empty()) {
        std::printf("all median-ms=%.1f p90-ms=%.1f max-ms=%.1f\n", median(all), percentile(all, 90),
                    *std::ranges::max_element(all));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::chrono::milliseconds wait{2000};
    std::vector<Row> rows;
    int sidebar_x = 132;
    int sidebar_y = 400;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            wait = std::chrono::milliseconds(std::max(1, std::atoi(argv[++i])) * 1000L);
        } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc) {
            rows.push_back(parse_row(argv[++i]));
        } else if (std::strcmp(argv[i], "--sidebar") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d", &sidebar_x, &sidebar_y) != 2) {
                die("--sidebar takes X,Y");
            }
        } else {
            die(std::string("unknown argument ") + argv[i]);
        }
    }
    if (i + 1 >= argc || rows.size() < 2) {
        die("usage: latency_probe [--runs N] [--wait SECONDS] [--sidebar X,Y] --row ID:X,Y[:end] --row ID:X,Y[:end] "
            "[--row ...] -- PROGRAM [ARGS...]");
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        die("cannot open the display");
    }
    XSetErrorHandler(ignore_errors);
    int damage_event = 0;
    int damage_error = 0;
    int xtest_event = 0;
    int xtest_error = 0;
    int major = 0;
    int minor = 0;
    if (XDamageQueryExtension(display, &damage_event, &damage_error) == 0) {
        die("the X server has no DAMAGE extension");
    }
    if (XTestQueryExtension(display, &xtest_event, &xtest_error, &major, &minor) == 0) {
        die("the X server has no XTEST extension");
    }

    const pid_t child = fork();
    if (child == 0) {
        execv(argv[i + 1], argv + i + 1);
        std::perror("exec");
        _exit(127);
    }
    const auto stop_child = [child] { stop_program(child); };
    const auto fail = [child](const std::string& message) { fail_stopping(child, message); };

    std::optional<Window> window;
    const auto started = Clock::now();
    while (!window && Clock::now() - started < std::chrono::seconds(20)) {
        window = find_named(display, DefaultRootWindow(display), "Settings", 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!window) {
        fail_stopping(child, "no window named Settings appeared");
    }
    const Damage damage = XDamageCreate(display, *window, XDamageReportNonEmpty);
    XSync(display, False);
    // The window may exist well before its first frame (a large settings file is read first): nothing is clicked
    // until it shows a page (its title area holds more than one colour), within the wait or 20 s.
    const auto shown_by = Clock::now() + std::max<std::chrono::milliseconds>(wait, std::chrono::seconds(20));
    for (;;) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, *window, &attributes) != 0 && attributes.map_state == IsViewable) {
            const std::vector<unsigned long> title = title_area(display, *window);
            if (!title.empty() && std::ranges::any_of(title, [&](unsigned long p) { return p != title.front(); })) {
                break;
            }
        }
        if (Clock::now() > shown_by) {
            fail("the window showed no page");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first page's workers answer, the fonts load: nothing is measured until the window was quiet for a second.
    settle(display, damage, damage_event, std::chrono::milliseconds(1000), std::chrono::seconds(15));

    // Brings the row into view: the wheel over the sidebar, far enough to reach its end (or its top), then the
    // scroll is drawn and settled, so that it is never part of a timed click.
    bool sidebar_at_end = false;
    const auto reveal = [&](const Row& row) {
        if (row.at_end == sidebar_at_end) {
            return;
        }
        XWarpPointer(display, None, *window, 0, 0, 0, 0, sidebar_x, sidebar_y);
        const unsigned int wheel = row.at_end ? 5 : 4;  // X's wheel buttons: 4 up, 5 down
        for (int step = 0; step < 60; ++step) {
            XTestFakeButtonEvent(display, wheel, True, CurrentTime);
            XTestFakeButtonEvent(display, wheel, False, CurrentTime);
        }
        XSync(display, False);
        settle(display, damage, damage_event, std::chrono::milliseconds(300), std::chrono::seconds(5));
        sidebar_at_end = row.at_end;
    };
    // The first row may be the page shown at start: a click on the last row first, so that every timed click
    // switches the page.
    const auto click = [&](const Row& row) {
        reveal(row);
        XWarpPointer(display, None, *window, 0, 0, 0, 0, row.x, row.y);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    };
    click(rows.back());
    settle(display, damage, damage_event, std::chrono::milliseconds(300), std::chrono::seconds(5));

    int missed = 0;
    for (int run = 0; run < runs; ++run) {
        for (Row& row : rows) {
            // The pointer goes to the row first: its hover is drawn before the click is timed.
            reveal(row);
            XWarpPointer(display, None, *window, 0, 0, 0, 0, row.x, row.y);
            XSync(display, False);
            settle(display, damage, damage_event, std::chrono::milliseconds(150), std::chrono::seconds(2));
            const std::vector<unsigned long> before = title_area(display, *window);

            const Clock::time_point clicked = Clock::now();
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XFlush(display);
            int frames = 0;
            std::optional<double> latency;
            while (const auto at = next_damage(display, damage, damage_event, clicked + wait)) {
                ++frames;
                if (title_area(display, *window) != before) {
                    latency = std::chrono::duration<double, std::milli>(*at - clicked).count();
                    break;
                }
            }
            if (!latency) {
                ++missed;
                ++row.missed;
                std::fprintf(stderr, "latency_probe: a click on %s did not reach the screen within %lld s\n",
                             row.id.c_str(), static_cast<long long>(wait.count() / 1000));
                // A window still busy with that click would take the next one late: its page is waited for first
                // (as long again), then its workers' answers.
                const auto until = Clock::now() + wait;
                while (next_damage(display, damage, damage_event, until)) {
                    if (title_area(display, *window) != before) {
                        break;
                    }
                }
                settle(display, damage, damage_event, std::chrono::milliseconds(300), std::chrono::seconds(5));
                continue;
            }
            row.latencies.push_back(*latency);
            row.frames.push_back(frames);
            // What the page's workers answer after it opened is drawn before the next click.
            settle(display, damage, damage_event, std::chrono::milliseconds(300), std::chrono::seconds(5));
        }
    }
    // What the program holds once every page it was clicked to has been shown.
    const Memory memory = memory_of(child);
    stop_child();

    print_results(rows);
    std::printf("memory rss-kb=%ld hwm-kb=%ld\n", memory.rss_kib, memory.hwm_kib);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return missed == 0 ? 0 : 1;
}
