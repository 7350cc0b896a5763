#pragma once
// What the window probes (window_probe, latency_probe) share: failing with a message, finding the program's window
// by its name, and passing over X errors of windows that went away while being read.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace smoke {

// Prints "<probe>: <message>" and exits with status 2 (the probe itself failed, not the program it watches).
[[noreturn]] inline void die(const char* probe, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", probe, message.c_str());
    std::exit(2);
}

// The window named `name` at `window` or below it, at most `depth` levels down.
inline std::optional<Window> find_named(Display* display, Window window, const char* name, int depth)
{
    char* window_name = nullptr;
    if (XFetchName(display, window, &window_name) != 0 && window_name != nullptr) {
        const bool match = std::strcmp(window_name, name) == 0;
        XFree(window_name);
        if (match) {
            return window;
        }
    }
    if (depth == 0) {
        return std::nullopt;
    }
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        found = find_named(display, children[i], name, depth - 1);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

inline int ignore_errors(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace smoke
