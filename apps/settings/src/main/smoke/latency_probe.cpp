// latency_probe: how long a click on a sidebar row takes to reach the screen. Starts a program on the X display
// named by DISPLAY, waits for its window "Settings" to show content and settle, then clicks sidebar rows through
// the XTest extension (real pointer events of the X server) and waits, through the DAMAGE extension, for the first
// update of the window whose page title area differs from before the click: the presented frame of the new page.
// Each row is clicked RUNS times, always coming from another row.
//
//   latency_probe [--runs N] [--row ID:X,Y]... -- PROGRAM [ARGS...]
//
// Prints one line per row, "row=<id> median-ms=<ms> max-ms=<ms> frames=<updates until the new page, median>", and
// "all median-ms=<ms> max-ms=<ms>". Exits 0 when every click reached the screen, 1 when one did not within 2 s.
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
    std::vector<double> latencies;
    std::vector<int> frames;
};

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[(values.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<Row> rows;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc) {
            const std::string spec = argv[++i];
            const auto colon = spec.find(':');
            Row row;
            if (colon == std::string::npos ||
                std::sscanf(spec.c_str() + colon + 1, "%d,%d", &row.x, &row.y) != 2) {
                die("--row takes ID:X,Y");
            }
            row.id = spec.substr(0, colon);
            rows.push_back(std::move(row));
        } else {
            die(std::string("unknown argument ") + argv[i]);
        }
    }
    if (i + 1 >= argc || rows.size() < 2) {
        die("usage: latency_probe [--runs N] --row ID:X,Y --row ID:X,Y [--row ...] -- PROGRAM [ARGS...]");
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
    const auto stop_child = [&] {
        kill(child, SIGTERM);
        for (int wait = 0; wait < 200; ++wait) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    };
    const auto fail = [&](const std::string& message) {
        stop_child();
        die(message);
    };

    std::optional<Window> window;
    const auto started = Clock::now();
    while (!window && Clock::now() - started < std::chrono::seconds(20)) {
        window = find_named(display, DefaultRootWindow(display), "Settings", 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!window) {
        fail("no window named Settings appeared");
    }
    const Damage damage = XDamageCreate(display, *window, XDamageReportNonEmpty);
    XSync(display, False);
    // The first page's workers answer, the fonts load: nothing is measured until the window was quiet for a second.
    settle(display, damage, damage_event, std::chrono::milliseconds(1000), std::chrono::seconds(15));

    // The first row may be the page shown at start: a click on the last row first, so that every timed click
    // switches the page.
    const auto click = [&](const Row& row) {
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
            while (const auto at = next_damage(display, damage, damage_event, clicked + std::chrono::seconds(2))) {
                ++frames;
                if (title_area(display, *window) != before) {
                    latency = std::chrono::duration<double, std::milli>(*at - clicked).count();
                    break;
                }
            }
            if (!latency) {
                ++missed;
                std::fprintf(stderr, "latency_probe: a click on %s did not reach the screen within 2 s\n",
                             row.id.c_str());
                continue;
            }
            row.latencies.push_back(*latency);
            row.frames.push_back(frames);
            // What the page's workers answer after it opened is drawn before the next click.
            settle(display, damage, damage_event, std::chrono::milliseconds(300), std::chrono::seconds(5));
        }
    }
    stop_child();

    std::vector<double> all;
    for (const Row& row : rows) {
        if (row.latencies.empty()) {
            continue;
        }
        std::vector<double> frames(row.frames.begin(), row.frames.end());
        std::printf("row=%s median-ms=%.1f max-ms=%.1f frames=%.0f\n", row.id.c_str(), median(row.latencies),
                    *std::ranges::max_element(row.latencies), median(frames));
        all.insert(all.end(), row.latencies.begin(), row.latencies.end());
    }
    if (!all.empty()) {
        std::printf("all median-ms=%.1f max-ms=%.1f\n", median(all), *std::ranges::max_element(all));
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return missed == 0 ? 0 : 1;
}
