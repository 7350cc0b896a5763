#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "vorn_ui/launch/x11_errors.hpp"

#include "vorn_log/log.hpp"

#include <SDL_syswm.h>

#include <atomic>
#include <string>
#include <utility>

namespace vorn_ui::launch {
namespace {

// What the handlers call when the window or the display is gone. Set on the loop's thread before the handlers are
// installed, and called only on it.
std::function<void()>& gone_callback()
{
    static auto* const callback = new std::function<void()>;
    return *callback;
}

std::atomic<bool> connection_lost{false};
// The window's own X id: an error naming it means the window is gone.
std::atomic<unsigned long> watched_window{0};
// The window's connection, while the handlers watch it.
std::atomic<Display*> watched_display{nullptr};

void report_gone()
{
    if (const auto& gone = gone_callback()) {
        gone();
    }
}

int on_x_error(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) {
        VORN_DEBUG("x11_error", "a wake reached window {:#x} after it closed", error->resourceid);
        return 0;
    }
    std::string text(160, '\0');
    XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
    text.resize(text.find('\0'));
    const bool gone = (error->error_code == BadWindow || error->error_code == BadDrawable) &&
                      error->resourceid == watched_window.load();
    VORN_WARN("x11_error", "X error {} ({}) for request {}.{} on resource {:#x}{}", text, error->error_code,
              error->request_code, error->minor_code, error->resourceid,
              gone ? ": the window is gone, which closes it" : "");
    if (gone) {
        report_gone();
    }
    return 0;
}

// Called first when a connection breaks; Xlib then calls the connection's exit handler.
int on_io_error(Display* /*display*/)
{
    if (!connection_lost.exchange(true)) {
        VORN_WARN("x11_error", "the connection to the X server was lost, which closes the window");
    }
    report_gone();
    return 0;
}

// In place of Xlib's exit(1): the connection is marked broken (every later call on it returns at once) and the
// program goes on to its normal end.
void stay_after_io_error(Display* /*display*/, void* /*data*/) {}

}  // namespace

int watch_x11_errors(SDL_Window* window, std::function<void()> on_gone)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.display == nullptr) {
        return -1;
    }
    Display* display = info.info.x11.display;
    gone_callback() = std::move(on_gone);
    watched_window.store(info.info.x11.window);
    watched_display.store(display);
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(display, stay_after_io_error, nullptr);
    return ConnectionNumber(display);
}

void end_x11_watch()
{
    gone_callback() = nullptr;
    // The answers to the requests already sent (the window's destruction, when it was destroyed from outside: a
    // BadWindow) are taken in here, while these handlers are in place: SDL puts Xlib's exiting handler back when it
    // closes the connection, which would take them otherwise.
    if (Display* display = watched_display.exchange(nullptr); display != nullptr && !connection_lost.load()) {
        XSync(display, False);
    }
}

void unmap_before_destroying()
{
    Display* display = watched_display.load();
    const unsigned long window = watched_window.load();
    if (display == nullptr || window == 0 || connection_lost.load()) {
        return;
    }
    XUnmapWindow(display, window);
    XSync(display, False);
}

bool x11_connection_lost() { return connection_lost.load(); }

}  // namespace vorn_ui::launch
