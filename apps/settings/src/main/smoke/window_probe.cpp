// window_probe: starts a program on the X display named by DISPLAY, waits for its window "Settings", checks that
// it shows content (not one flat colour), resizes it, asks it to close through WM_DELETE_WINDOW and reports the
// program's exit status. Used by the smoke test and by scripts/bench-window.
//
//   window_probe [--size WxH] [--screenshot FILE.ppm] [--terminate] [--search QUERY] [--class ID] [--open X,Y]
//                [--click-then-close X,Y] [--end close|destroy|TERM|INT|HUP|KILL] [--wait-file FILE]
//                [--click X,Y]... [--no-resize] -- PROGRAM [ARGS...]
//
// With --class the window's WM_CLASS must be ID in both of its parts (instance and class), so that desktops match
// the window to the application's entry.
//
// With --terminate the program is asked to end with SIGTERM instead of a close request. --end names how it ends:
// a close request (the default), its window destroyed by this probe's connection (as a crashing window manager or
// another client may), or a signal; after SIGKILL it is expected to have been killed, otherwise to exit with 0.
// Before it is ended, --wait-file waits until FILE exists and is not empty (a tool the program started wrote it),
// and each --click clicks at X,Y of the window (xdotool) and waits until the window shows it (the picture around
// the point changed), so that the program took the click. --no-resize leaves out the resize check. With --search
// the probe clicks into the sidebar's search field, types QUERY through xdotool (real key events of the X server)
// and waits until the sidebar below the first results is empty: a query that matches one or two sections leaves
// the rest of the sidebar one flat colour, where before it listed every section.
//
// With --open the probe clicks the point (a sidebar row) and waits until the page beside the sidebar has changed and
// is drawn. With --click-then-close it clicks the point through xdotool (real pointer events of the X server) and at
// once, the pointer resting there, asks the window to close; the resize is left out, so that the click lands where
// the page was laid out.
//
// Prints "first-content-ms=<ms since exec> rss-kb=<resident KiB at first content> exit=<status>". Exits 0 only
// when every check passed and the program exited 0.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x11_probe.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) { smoke::die("window_probe", message); }

using smoke::find_named;
using smoke::ignore_errors;

// The number of distinct colours of the window's picture (sampled; with `corner`, only its top-left corner, where
// every page has its title: small reads keep the probe from slowing the X server it measures), 0 when it cannot be
// read.
std::size_t distinct_colours(Display* display, Window window, const char* screenshot = nullptr, bool corner = false)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return 0;
    }
    const int width = corner ? std::min(attributes.width, 480) : attributes.width;
    const int height = corner ? std::min(attributes.height, 160) : attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < image->height; y += 3) {
        for (int x = 0; x < image->width; x += 3) {
            colours.insert(XGetPixel(image, x, y));
        }
    }
    if (screenshot != nullptr) {
        std::ofstream out(screenshot, std::ios::binary);
        out << "P6\n" << image->width << " " << image->height << "\n255\n";
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                                     static_cast<char>(p & 0xff)};
                out.write(rgb, 3);
            }
        }
    }
    XDestroyImage(image);
    return colours.size();
}

// The number of distinct colours of a rectangle of the window (every pixel), 0 when it cannot be read.
std::size_t region_colours(Display* display, Window window, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    std::set<unsigned long> colours;
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            colours.insert(XGetPixel(image, column, row));
        }
    }
    XDestroyImage(image);
    return colours.size();
}

// The pixels of a rectangle of the window (empty when it cannot be read).
std::vector<unsigned long> region_pixels(Display* display, Window window, int x, int y, int width, int height)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            pixels.push_back(XGetPixel(image, column, row));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// "X,Y" as a point of the window.
std::optional<std::pair<int, int>> parse_point(const char* text)
{
    int x = 0;
    int y = 0;
    if (std::sscanf(text, "%d,%d", &x, &y) != 2) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

// A click of the left button at the point, through xdotool.
std::optional<std::string> click_at(Window window, std::pair<int, int> point)
{
    const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " +
                                std::to_string(point.first) + " " + std::to_string(point.second) + " click 1";
    if (std::system(command.c_str()) != 0) {
        return "xdotool failed: " + command;
    }
    return std::nullopt;
}

// Clicks the point and waits until the page (the window right of the sidebar) shows something else, then until two
// looks in a row see the same picture. Returns an error text, or nothing when the page changed.
std::optional<std::string> open_and_wait(Display* display, Window window, std::pair<int, int> point)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    constexpr int left = 272;
    const int width = std::max(attributes.width - left, 1);
    const int height = std::max(attributes.height, 1);
    const std::vector<unsigned long> before = region_pixels(display, window, left, 0, width, height);
    if (const auto error = click_at(window, point)) {
        return error;
    }
    const auto start = Clock::now();
    std::vector<unsigned long> seen = before;
    bool changed = false;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<unsigned long> now = region_pixels(display, window, left, 0, width, height);
        if (changed && now == seen) {
            return std::nullopt;
        }
        changed = changed || now != before;
        seen = std::move(now);
    }
    return changed ? "the page did not settle after the click" : "the page did not change after the click";
}

// Types a query into the search field at the top of the sidebar and waits for the sidebar to show only the few
// results. Returns an error text, or nothing when the sidebar filtered.
std::optional<std::string> search_and_check(Display* display, Window window, const std::string& query)
{
    // The lower part of the sidebar: every section's row before the search, nothing once a narrow query applies.
    constexpr int x = 8;
    constexpr int y = 320;
    constexpr int width = 240;
    constexpr int height = 440;
    const std::size_t before = region_colours(display, window, x, y, width, height);
    if (before < 3) {
        return "the sidebar lists no sections before the search (" + std::to_string(before) + " colours)";
    }
    const std::string command = "xdotool mousemove --window " + std::to_string(window) +
                                " 132 36 click 1 sleep 0.2 type --delay 40 '" + query + "'";
    if (std::system(command.c_str()) != 0) {
        return "xdotool failed: " + command;
    }
    const auto start = Clock::now();
    std::size_t after = before;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        after = region_colours(display, window, x, y, width, height);
        if (after == 1) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "the sidebar did not filter after typing \"" + query + "\" (" + std::to_string(after) + " colours left, " +
           std::to_string(before) + " before)";
}

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::optional<int> exit_status(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// What the command line asks for.
struct Options {
    int want_w = 1280;
    int want_h = 800;
    const char* screenshot = nullptr;
    bool terminate = false;
    const char* search = nullptr;
    const char* wm_class = nullptr;
    std::string end = "close";
    const char* wait_file = nullptr;
    std::vector<std::string> clicks;
    bool resize = true;
    std::optional<std::pair<int, int>> open_at;
    std::optional<std::pair<int, int>> click_then_close;
    int program = 0;  // argv's "--": the program and its arguments follow it
};

Options parse_options(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &o.want_w, &o.want_h) != 2) {
                die("--size takes WxH");
            }
        } else if (std::strcmp(argv[i], "--terminate") == 0) {
            o.terminate = true;
            o.end = "TERM";
        } else if (std::strcmp(argv[i], "--end") == 0 && i + 1 < argc) {
            o.end = argv[++i];
            o.terminate = o.end != "close";
        } else if (std::strcmp(argv[i], "--wait-file") == 0 && i + 1 < argc) {
            o.wait_file = argv[++i];
        } else if (std::strcmp(argv[i], "--click") == 0 && i + 1 < argc) {
            o.clicks.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-resize") == 0) {
            o.resize = false;
        } else if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            o.wm_class = argv[++i];
        } else if (std::strcmp(argv[i], "--search") == 0 && i + 1 < argc) {
            o.search = argv[++i];
        } else if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
            o.open_at = parse_point(argv[++i]);
            if (!o.open_at) {
                die("--open takes X,Y");
            }
        } else if (std::strcmp(argv[i], "--click-then-close") == 0 && i + 1 < argc) {
            o.click_then_close = parse_point(argv[++i]);
            if (!o.click_then_close) {
                die("--click-then-close takes X,Y");
            }
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            o.screenshot = argv[++i];
        } else {
            die(std::string("unknown argument ") + argv[i]);
        }
    }
    if (i + 1 >= argc) {
        die("usage: window_probe [--size WxH] [--screenshot FILE.ppm] [--terminate] [--search QUERY] [--class ID] "
            "[--open X,Y] [--click-then-close X,Y] [--end close|destroy|TERM|INT|HUP|KILL] [--wait-file FILE] "
            "[--click X,Y]... [--no-resize] -- PROGRAM [ARGS...]");
    }
    o.program = i;
    return o;
}

// Whether both parts of the window's WM_CLASS are `wm_class`: an error text, or nothing.
std::optional<std::string> check_class(Display* display, Window window, const std::string& wm_class)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return "the window has no WM_CLASS";
    }
    const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
    const std::string klass = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (instance != wm_class || klass != wm_class) {
        return "WM_CLASS is \"" + instance + "\", \"" + klass + "\", not \"" + wm_class + "\"";
    }
    return std::nullopt;
}

// A resize is drawn again, at the new size: an error text, or nothing.
std::optional<std::string> resize_and_check(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XResizeWindow(display, window, 900, 600);
    XSync(display, False);
    bool redrawn = false;
    const auto resize_start = Clock::now();
    while (Clock::now() - resize_start < std::chrono::seconds(10)) {
        XGetWindowAttributes(display, window, &attributes);
        if (attributes.width == 900 && attributes.height == 600 && distinct_colours(display, window) >= 2) {
            redrawn = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!redrawn) {
        return "the window was not drawn again after a resize";
    }
    return std::nullopt;
}

// Waits until `path` exists and is not empty: an error text after 20 s, or nothing.
std::optional<std::string> wait_for_file(const char* path)
{
    const auto waiting = Clock::now();
    for (;;) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > 0 && !ec) {
            break;
        }
        if (Clock::now() - waiting > std::chrono::seconds(20)) {
            return std::string("nothing was written to ") + path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Moves the pointer to `click` (X,Y of the window), lets the picture around it settle, clicks and waits until the
// window shows the click: an error text, or nothing.
std::optional<std::string> click_and_check(Display* display, Window window, const std::string& click)
{
    int x = 0;
    int y = 0;
    if (std::sscanf(click.c_str(), "%d,%d", &x, &y) != 2) {
        return "--click takes X,Y";
    }
    // The pointer goes there first and the picture around it is let settle (a hovered control is drawn anew:
    // the picture has to stay the same over ten looks in a row); the click is taken once the window shows it
    // (the control around the point is drawn anew again).
    const auto around = [&] {
        return region_pixels(display, window, std::max(x - 24, 0), std::max(y - 16, 0), 48, 32);
    };
    const auto xdotool = [](const std::string& what) -> std::optional<std::string> {
        const std::string command = "xdotool " + what;
        if (std::system(command.c_str()) != 0) {
            return "xdotool failed: " + command;
        }
        return std::nullopt;
    };
    if (auto error = xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                             std::to_string(y))) {
        return error;
    }
    std::vector<unsigned long> before = around();
    const auto settling = Clock::now();
    for (int same = 0; same < 10 && Clock::now() - settling < std::chrono::seconds(10);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = around();
        same = now == before ? same + 1 : 0;
        before = std::move(now);
    }
    if (auto error = xdotool("click 1")) {
        return error;
    }
    const auto clicked = Clock::now();
    while (around() == before) {
        if (Clock::now() - clicked > std::chrono::seconds(10)) {
            return "the window did not show the click at " + click;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse_options(argc, argv);
    const std::vector<std::pair<std::string, int>> signals{
        {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"KILL", SIGKILL}};
    int end_signal = 0;
    for (const auto& [name, number] : signals) {
        end_signal = name == o.end ? number : end_signal;
    }
    if (end_signal == 0 && o.end != "close" && o.end != "destroy") {
        die("--end takes close, destroy, TERM, INT, HUP or KILL");
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        die("cannot open the display");
    }
    XSetErrorHandler(ignore_errors);

    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[o.program + 1], argv + o.program + 1);
        std::perror("exec");
        _exit(127);
    }
    const auto fail = [&](const std::string& message) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        die(message);
    };

    // The window, with content.
    std::optional<Window> window;
    double first_content_ms = -1;
    long rss = -1;
    while (Clock::now() - started < std::chrono::seconds(20)) {
        if (!window) {
            window = find_named(display, DefaultRootWindow(display), "Settings", 3);
        }
        if (window && distinct_colours(display, *window, nullptr, true) >= 2) {
            first_content_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            rss = rss_kib(child);
            break;
        }
        if (const auto early = exit_status(child, std::chrono::milliseconds(0))) {
            die("the program exited before showing a window, status " + std::to_string(*early));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!window || first_content_ms < 0 || distinct_colours(display, *window) < 2) {
        fail(window ? "the window stayed blank" : "no window named Settings appeared");
    }
    const Window shown = window.value_or(None);  // fail() ended the probe without one
    if (o.wm_class != nullptr) {
        if (const auto error = check_class(display, shown, o.wm_class)) {
            fail(*error);
        }
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, shown, &attributes);
    if (attributes.width != o.want_w || attributes.height != o.want_h) {
        fail("the window is " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height) +
             ", expected " + std::to_string(o.want_w) + "x" + std::to_string(o.want_h));
    }
    if (o.screenshot != nullptr) {
        (void)distinct_colours(display, shown, o.screenshot);
    }

    // Typing into the search field filters the sidebar.
    if (o.search != nullptr) {
        if (const auto error = search_and_check(display, shown, o.search)) {
            fail(*error);
        }
    }

    if (o.open_at) {
        if (const auto error = open_and_wait(display, shown, *o.open_at)) {
            fail(*error);
        }
    }

    if (o.click_then_close) {
        // The close request follows the click at once: the pointer rests where it clicked.
        if (const auto error = click_at(shown, *o.click_then_close)) {
            fail(*error);
        }
    } else if (o.resize) {
        if (const auto error = resize_and_check(display, shown)) {
            fail(*error);
        }
    }

    if (o.wait_file != nullptr) {
        if (const auto error = wait_for_file(o.wait_file)) {
            fail(*error);
        }
    }
    for (const std::string& click : o.clicks) {
        if (const auto error = click_and_check(display, shown, click)) {
            fail(*error);
        }
    }

    // A close request, the window destroyed or a signal ends the program cleanly (SIGKILL kills it).
    if (o.end == "destroy") {
        XDestroyWindow(display, shown);
        XSync(display, False);
    } else if (end_signal != 0) {
        kill(child, end_signal);
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = shown;
    close.xclient.message_type = protocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(delete_window);
    close.xclient.data.l[1] = CurrentTime;
    if (!o.terminate) {
        XSendEvent(display, shown, False, NoEventMask, &close);
        XSync(display, False);
    }
    const std::optional<int> status = exit_status(child, std::chrono::seconds(20));
    if (!status) {
        fail("the program did not exit after " + (o.end == "close" ? std::string("a close request") : o.end));
    }
    const int exited = status.value_or(-1);  // fail() ended the probe without one
    std::printf("first-content-ms=%.1f rss-kb=%ld%s exit=%d\n", first_content_ms, rss,
                o.search != nullptr ? " search-filtered=1" : "", exited);
    XCloseDisplay(display);
    const int expected = end_signal == SIGKILL ? 128 + SIGKILL : 0;
    return exited == expected ? 0 : 1;
}
