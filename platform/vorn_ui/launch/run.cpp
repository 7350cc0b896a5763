// run_or_exit: the real window (SDL2, drawn with cairo into the window surface; no GL).
#include "page_doc/page_doc.hpp"
#include "vorn_actions/context.hpp"
#include "vorn_actions/resource.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/clipboard.hpp"
#include "vorn_ui/launch.hpp"
#include "vorn_ui/launch/sdl_events.hpp"
#include "vorn_ui/launch/x11_errors.hpp"
#include "vorn_ui/text.hpp"
#include "vorn_ui/widget.hpp"

#include <SDL.h>
#include <cairo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vorn_ui::launch {

namespace {

[[noreturn]] void fail(std::string_view what)
{
    std::fprintf(stderr, "vorn-settings: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

// The loop's own wake: an eventfd that any thread may write to, which the loop waits on beside the X connection.
// Wakes also go through SDL's event queue, which is what the loop waits on when it has no descriptor to wait on
// (other window systems).
class LoopWake {
public:
    LoopWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~LoopWake()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;

    void wake() const
    {
        if (fd_ >= 0) {
            const eventfd_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
        }
    }
    // Waits until a wake comes, `x_fd` (when it names a descriptor) becomes readable or `deadline` passes (at most a
    // minute at a time), and takes the wake.
    void wait(std::optional<Instant> deadline, int x_fd = -1) const
    {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        std::array<pollfd, 2> fds{pollfd{.fd = fd_, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = x_fd, .events = POLLIN, .revents = 0}};
        if (::poll(fds.data(), x_fd >= 0 ? 2 : 1, timeout) > 0 && fds[0].revents != 0) {
            eventfd_t taken = 0;
            [[maybe_unused]] const ssize_t read = ::read(fd_, &taken, sizeof taken);
        }
    }

private:
    int fd_;
};

// SIGINT, SIGTERM and SIGHUP end the loop like a close request. They are blocked in every thread and taken by one
// thread with sigwait, so nothing runs in a signal handler. They stay blocked once the watch has ended: a second
// signal does not cut the program's end short (that end is bounded).
class SignalWatch {
public:
    explicit SignalWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal))
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "vorn-signals");
            for (;;) {
                int signal = 0;
                if (sigwait(&set_, &signal) != 0) {
                    continue;
                }
                if (stopping_.load(std::memory_order_acquire)) {
                    return;
                }
                VORN_INFO("window", "SIG{} ends the program", sigabbrev_np(signal));
                on_signal_();
            }
        });
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch()
    {
        stopping_.store(true, std::memory_order_release);
        // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): wakes the thread's sigwait, which then sees stopping_
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    std::function<void()> on_signal_;
    sigset_t set_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class SdlWindow {
public:
    SdlWindow(const std::string& title, int width, int height)
    {
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
        if (window_ == nullptr) {
            fail(std::string("cannot open a window: ") + SDL_GetError());
        }
        SDL_SetWindowMinimumSize(window_, 360, 300);
    }
    ~SdlWindow()
    {
        // On a display that is gone there is nothing to destroy, and SDL would wait for the server's answer forever.
        // The window is taken off the screen first and SDL told of it (the unmap's event), so that its destruction
        // waits for no event of a server that may go away meanwhile; a server that went away during that is seen
        // here too.
        if (window_ != nullptr && !x11_connection_lost()) {
            unmap_before_destroying();
            if (!x11_connection_lost()) {
                SDL_PumpEvents();
            }
            if (!x11_connection_lost()) {
                SDL_DestroyWindow(window_);
            }
        }
    }
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    [[nodiscard]] SDL_Window* get() const { return window_; }

    [[nodiscard]] WindowResize geometry() const
    {
        int w = 0;
        int h = 0;
        int pw = 0;
        int ph = 0;
        SDL_GetWindowSize(window_, &w, &h);
        SDL_GetWindowSizeInPixels(window_, &pw, &ph);
        const double scale = w > 0 ? static_cast<double>(pw) / w : 1.0;
        return {static_cast<double>(std::max(w, 1)), static_cast<double>(std::max(h, 1)), scale > 0 ? scale : 1.0};
    }

    // Draws one frame into the window surface and, once the window was exposed, shows it. The surface is asked for
    // anew every frame: SDL re-creates it when the window changes size.
    void present(FrameDriver& driver, FrameStats& stats)
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) {
            VORN_WARN("window", "no window surface: {}", SDL_GetError());
            return;
        }
        const bool direct =
            surface->format->format == SDL_PIXELFORMAT_ARGB8888 || surface->format->format == SDL_PIXELFORMAT_RGB888;
        if (direct) {
            if (SDL_MUSTLOCK(surface)) {
                SDL_LockSurface(surface);
            }
            cairo_surface_t* target =
                cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24,
                                                    surface->w, surface->h, surface->pitch);
            draw_into(target, driver, stats);
            if (SDL_MUSTLOCK(surface)) {
                SDL_UnlockSurface(surface);
            }
        } else {
            cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, surface->w, surface->h);
            draw_into(target, driver, stats, false);
            SDL_Surface* frame =
                SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(target), surface->w, surface->h, 32,
                                                   cairo_image_surface_get_stride(target), SDL_PIXELFORMAT_RGB888);
            if (frame != nullptr) {
                SDL_BlitSurface(frame, nullptr, surface, nullptr);
                SDL_FreeSurface(frame);
            }
            cairo_surface_destroy(target);
        }
        frame_size_ = {surface->w, surface->h};
        if (exposed_) {
            SDL_UpdateWindowSurface(window_);
        }
    }

    // The window was exposed: shows the frame already drawn when it still fits the window; false when a new frame
    // must be drawn. A frame drawn before the first exposure is kept in the surface and shown here, so start-up
    // does not wait for a second drawing.
    bool exposed()
    {
        exposed_ = true;
        int width = 0;
        int height = 0;
        SDL_GetWindowSizeInPixels(window_, &width, &height);
        if (!frame_size_ || *frame_size_ != std::pair{width, height}) {
            return false;
        }
        SDL_UpdateWindowSurface(window_);
        return true;
    }
    [[nodiscard]] bool was_exposed() const { return exposed_; }

private:
    static void draw_into(cairo_surface_t* target, FrameDriver& driver, FrameStats& stats, bool release = true)
    {
        cairo_t* cr = cairo_create(target);
        driver.draw(cr, stats);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        if (release) {
            cairo_surface_destroy(target);
        }
    }

    SDL_Window* window_ = nullptr;
    bool exposed_ = false;
    std::optional<std::pair<int, int>> frame_size_;
};

// The system clipboard, through SDL.
class SdlClipboard final : public Clipboard {
public:
    [[nodiscard]] std::optional<std::string> text() const override
    {
        if (SDL_HasClipboardText() != SDL_TRUE) {
            return std::nullopt;
        }
        char* text = SDL_GetClipboardText();
        if (text == nullptr) {
            return std::nullopt;
        }
        std::string copy(text);
        SDL_free(text);
        return copy;
    }
    bool set_text(std::string_view text) override
    {
        const std::string copy(text);  // SDL takes a NUL-terminated text
        return SDL_SetClipboardText(copy.c_str()) == 0;
    }
};

void update_text_input(FrameDriver& driver, bool& active)
{
    Widget* focused = driver.focused();
    const bool wants = focused != nullptr && focused->accepts_text_input();
    if (wants) {
        if (!active) {
            SDL_StartTextInput();
            active = true;
        }
        if (const std::optional<Rect> caret = focused->ime_cursor_rect()) {
            SDL_Rect rect{static_cast<int>(caret->x0), static_cast<int>(caret->y0),
                          static_cast<int>(std::ceil(caret->width())), static_cast<int>(std::ceil(caret->height()))};
            SDL_SetTextInputRect(&rect);
        }
    } else if (active) {
        SDL_StopTextInput();
        active = false;
    }
}

// Desktops match a window to its application's entry by the application id: SDL takes it from these for the X11
// class (WM_CLASS, both parts) and the Wayland app id.
constexpr std::array<const char*, 2> class_variables{"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};
// What the class variables held before the application's id replaced them (none: unset).
using ReplacedClass = std::array<std::optional<std::string>, 2>;

ReplacedClass name_window_class(const std::string& application_id)
{
    ReplacedClass replaced;
    if (application_id.empty()) {
        return replaced;
    }
    for (std::size_t v = 0; v < class_variables.size(); ++v) {
        if (const char* before = std::getenv(class_variables[v])) {
            replaced[v] = before;
        }
        ::setenv(class_variables[v], application_id.c_str(), 1);
    }
    return replaced;
}

void restore_window_class(const std::string& application_id, const ReplacedClass& replaced)
{
    if (application_id.empty()) {
        return;
    }
    for (std::size_t v = 0; v < class_variables.size(); ++v) {
        if (const auto& before = replaced[v]) {
            ::setenv(class_variables[v], before->c_str(), 1);
        } else {
            ::unsetenv(class_variables[v]);
        }
    }
}

// Measuring loads the faces; drawing fills the glyph caches the first frame would otherwise fill.
void warm_fonts()
{
    TextRenderer warm;
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
    cairo_t* cr = cairo_create(scratch);
    constexpr std::string_view glyphs = "Settings ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789.,";
    for (const TextStyle style : {TextStyle::Regular, TextStyle::Medium, TextStyle::Bold}) {
        warm.draw_text(cr, glyphs, Color{}, {0.0, 0.0}, style, 13.0f);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
}

// Starts SDL's video, or ends the program when there is no display to open a window on. The fonts thread is
// waited for before the program ends.
void open_video(std::thread& fonts)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the program draws on the CPU: no GL stack
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT/SIGTERM are ours
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "Settings");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fonts.join();
        fail(std::string("cannot open a window: ") + SDL_GetError() +
             " (no graphical session? DISPLAY or WAYLAND_DISPLAY must name a running display)");
    }
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver == nullptr || std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy") {
        SDL_Quit();
        fonts.join();
        fail("cannot open a window: no display (this program does not draw off screen)");
    }
}

// The window's size: the one saved when the window last closed, else the application's default, else 1280×800.
std::pair<std::uint32_t, std::uint32_t> window_size(const LaunchConfig& config, const persist::ToolkitState& saved)
{
    if (saved.window_width && saved.window_height) {
        return {*saved.window_width, *saved.window_height};
    }
    if (config.default_window_size) {
        return config.default_window_size();
    }
    return {1280, 800};
}

// Keeps the window's size for the next start, when it changed.
void save_window_size(persist::Store& store, const SdlWindow& window, const persist::ToolkitState& saved)
{
    const WindowResize last = window.geometry();
    persist::ToolkitState state{static_cast<std::uint32_t>(std::lround(last.width)),
                                static_cast<std::uint32_t>(std::lround(last.height))};
    if (state != saved) {
        if (auto saved_ok = store.save(state); !saved_ok) {
            VORN_WARN("persist", "toolkit state not saved: {}", saved_ok.error());
        }
    }
}

// What the accessibility bridge is given: its wakes come as an event of their own, `bridge_event`, one in the queue
// at a time (`wake_queued`).
BridgeHost bridge_host(Widget& root, FrameDriver& driver, UiLoop& loop, SdlWindow& window, const LoopWake& loop_wake,
                       Uint32 bridge_event, const std::shared_ptr<std::atomic<bool>>& wake_queued)
{
    return BridgeHost{
        .root = root,
        .driver = driver,
        .wake =
            [bridge_event, wake_queued, &loop_wake] {
                if (!wake_queued->exchange(true)) {
                    SDL_Event event{};
                    event.type = bridge_event;
                    SDL_PushEvent(&event);
                    loop_wake.wake();  // the loop may be waiting on the X connection, not on SDL's queue
                }
            },
        .request_pass = [&loop] { loop.invalidate(); },
        .window_origin =
            [&window] {
                int x = 0;
                int y = 0;
                SDL_GetWindowPosition(window.get(), &x, &y);
                return Point{static_cast<double>(x), static_cast<double>(y)};
            },
        .window_focused = [&window] { return (SDL_GetWindowFlags(window.get()) & SDL_WINDOW_INPUT_FOCUS) != 0; },
    };
}

// What the handling of one event reaches: the loop, the window and the accessibility bridge.
struct EventTarget {
    app::App& app;
    SdlWindow& window;
    FrameDriver& driver;
    UiLoop& loop;
    std::unique_ptr<AccessibilityBridge>& bridge;
    std::atomic<bool>& bridge_wake_queued;
    // When frames are shown even though the window system reported no exposure (none: from now on)
    std::optional<Instant>& present_anyway;
    Uint32 wake_event;
    Uint32 bridge_event;
};

void handle_window_event(const EventTarget& to, const SDL_WindowEvent& event, Instant now)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE: to.app.request_quit(); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: to.loop.deliver(to.window.geometry(), now); break;
    case SDL_WINDOWEVENT_EXPOSED:
        to.present_anyway.reset();
        if (!to.window.exposed()) {
            to.loop.invalidate();
        }
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: to.loop.invalidate(); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        const bool focused = event.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        to.loop.deliver(WindowFocus{focused}, now);
        if (to.bridge) {
            to.bridge->window_focus(focused);
        }
        break;
    }
    case SDL_WINDOWEVENT_LEAVE: to.loop.deliver(PointerLeave{}, now); break;
    default: break;
    }
}

void handle_event(const EventTarget& to, const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        to.app.request_quit();
        return;
    }
    if (event.type == to.wake_event) {
        return;  // the pass takes the hub's pending wake
    }
    if (event.type == to.bridge_event) {
        to.bridge_wake_queued.store(false);  // a wake during its turn queues the next one
        if (to.bridge) {
            to.bridge->woken();
        }
        return;
    }
    const Instant now = std::chrono::steady_clock::now();
    if (event.type == SDL_WINDOWEVENT) {
        handle_window_event(to, event.window, now);
        return;
    }
    if (std::optional<Event> input = translate_input(event, to.driver.scale_factor())) {
        to.loop.deliver(*input, now);
    }
}

// Waits for events until `deadline` (none: until one comes) and handles all that are there. On X11 it waits on the
// X connection and the loop's own wake; elsewhere on SDL's queue.
void wait_and_handle(const EventTarget& to, const LoopWake& loop_wake, int x_fd, std::optional<Instant> deadline)
{
    SDL_Event event;
    if (x_fd >= 0) {
        // Everything SDL has read is taken first: the frame's round trips may have queued events that the
        // descriptor no longer shows.
        bool handled = false;
        while (!to.app.quit_requested() && SDL_PollEvent(&event) != 0) {
            handle_event(to, event);
            handled = true;
        }
        if (!handled && !to.app.quit_requested()) {
            loop_wake.wait(deadline, x_fd);
            while (!to.app.quit_requested() && SDL_PollEvent(&event) != 0) {
                handle_event(to, event);
            }
        }
        return;
    }
    int got = 0;
    if (!deadline) {
        got = SDL_WaitEvent(&event);
    } else {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        got = wait.count() <= 0
                  ? SDL_PollEvent(&event)
                  : SDL_WaitEventTimeout(&event, static_cast<int>(std::min<std::int64_t>(wait.count(), 60'000)));
    }
    if (got != 0) {
        handle_event(to, event);
        while (SDL_PollEvent(&event) != 0) {
            handle_event(to, event);
        }
    }
}

}  // namespace

int run_or_exit(const LaunchConfig& config)
{
    if (!config.root_factory) {
        fail("the launch configuration names no root widget");
    }
    // The window class variables are taken back once SDL has read them, so that programs started from here do not
    // inherit them. They are set before the fonts thread starts: fontconfig reads the environment, and setenv()
    // while another thread reads it is undefined behaviour.
    const ReplacedClass replaced_class = name_window_class(config.application_id);
    // Fonts are set up while SDL connects to the display.
    std::thread fonts(warm_fonts);
    open_video(fonts);
    // SDL took the class when its video subsystem started. The variables are taken back now, before the
    // application starts threads of its own that read the environment (its workers start commands); the fonts
    // thread reads it too, so it is waited for first.
    fonts.join();
    restore_window_class(config.application_id, replaced_class);
    SDL_StopTextInput();  // on only while a text field has the focus
    SdlClipboard system_clipboard;
    Clipboard* previous_clipboard = install_clipboard(&system_clipboard);

    const Uint32 wake_event = SDL_RegisterEvents(2);
    const Uint32 bridge_event = wake_event + 1;  // the accessibility bridge asks for its turn
    auto app = std::make_unique<app::App>(config.application_id);
    const LoopWake loop_wake;
    // A signal asks the application to quit and wakes the loop, wherever it waits.
    SignalWatch signals([app = app.get(), &loop_wake] {
        app->request_quit();
        loop_wake.wake();
        SDL_Event event{};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    });

    auto hub = std::make_shared<WakeHub>();
    hub->set_waker([wake_event, &loop_wake] {
        loop_wake.wake();
        SDL_Event event{};
        event.type = wake_event;
        SDL_PushEvent(&event);  // thread-safe; the queue keeps it until the loop waits again
    });
    std::shared_ptr<WakeHub> previous_hub = install_wake_hub(hub);

    if (config.app_hook) {
        config.app_hook(*app);
    }

    std::unique_ptr<persist::Store> store;
    persist::ToolkitState saved;
    if (config.flag_a && config.persistence_opener) {
        store = config.persistence_opener(config.application_id);
        if (store) {
            saved = store->load();
        }
    }
    const auto [width, height] = window_size(config, saved);

    auto doc = std::make_unique<page_doc::Document>();
    std::unique_ptr<Widget> root = config.root_factory();
    int status = 0;
    {
        SdlWindow window("Settings", static_cast<int>(width), static_cast<int>(height));
        // On X11 the loop waits on the X connection and its own wake itself, so that only this thread ever talks
        // to the X server; the window or the display going away is taken as the close.
        const int x_fd = watch_x11_errors(window.get(), [&app, &loop_wake] {
            app->request_quit();
            loop_wake.wake();
        });
        FrameDriver driver(*root);
        const WindowResize first = window.geometry();
        driver.set_viewport(first.width, first.height, first.scale_factor);
        UiLoop loop(*app, *root, *doc, driver, hub);
        loop.draw = [&window, &driver](FrameStats& stats) { window.present(driver, stats); };
        // Frames are shown from the first exposure on. A window system that never reports one still gets its
        // frames a moment after the window was shown.
        SDL_ShowWindow(window.get());
        std::optional<Instant> present_anyway = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        bool text_input = false;
        bool first_frame_told = false;

        // The accessibility bridge starts once the first frame is on screen, so that it never delays it. Its wakes
        // come as an event of their own (coalesced: one in the queue at a time), which runs no pass by itself.
        std::unique_ptr<AccessibilityBridge> bridge;
        bool bridge_tried = !config.accessibility_bridge;
        auto bridge_wake_queued = std::make_shared<std::atomic<bool>>(false);
        const auto start_bridge = [&] {
            bridge_tried = true;
            bridge = config.accessibility_bridge(
                bridge_host(*root, driver, loop, window, loop_wake, bridge_event, bridge_wake_queued));
        };

        const EventTarget target{.app = *app,
                                 .window = window,
                                 .driver = driver,
                                 .loop = loop,
                                 .bridge = bridge,
                                 .bridge_wake_queued = *bridge_wake_queued,
                                 .present_anyway = present_anyway,
                                 .wake_event = wake_event,
                                 .bridge_event = bridge_event};

        while (!app->quit_requested()) {
            const Instant now = std::chrono::steady_clock::now();
            if (present_anyway && now >= *present_anyway) {
                present_anyway.reset();
                if (!window.exposed()) {
                    loop.invalidate();
                }
            }
            const UiLoop::Pass pass = loop.run_pass(now);
            if (bridge && pass.synced) {
                bridge->after_pass(pass.drew);
            }
            if (!bridge_tried && loop.counters().frames > 0 && window.was_exposed()) {
                start_bridge();
            }
            // Told once the first frame is on screen, or once the window system was given its moment to say so.
            if (!first_frame_told && loop.counters().frames > 0 && (window.was_exposed() || !present_anyway)) {
                first_frame_told = true;
                if (config.first_frame_shown) {
                    config.first_frame_shown(*root);
                }
            }
            update_text_input(driver, text_input);
            if (app->quit_requested()) {
                break;
            }
            std::optional<Instant> deadline = loop.next_deadline(std::chrono::steady_clock::now());
            if (present_anyway && (!deadline || *present_anyway < *deadline)) {
                deadline = present_anyway;
            }
            wait_and_handle(target, loop_wake, x_fd, deadline);
        }
        // Input that came in the same batch of events as the end (a click, then the close at once) is handled
        // before the window goes: the change it made is taken and its save started.
        if (loop.run_pass(std::chrono::steady_clock::now()).synced && bridge) {
            bridge->after_pass(false);  // the bridge's objects never point at a widget that pass removed
        }
        // The end. The window goes at once: its size is kept, it is hidden, and the bridge leaves the accessibility bus
        // (it holds the tree's widgets, which stay until the changes are made).
        if (store) {
            save_window_size(*store, window, saved);
        }
        if (!x11_connection_lost()) {
            if (text_input) {
                SDL_StopTextInput();
            }
            SDL_HideWindow(window.get());
        }
        bridge.reset();
        if (config.window_gone) {
            config.window_gone(*root);
        }
        // The changes the user made last are made first: the loop goes on, drawing nothing and taking no input, until
        // each has been made or has failed, within its own limit.
        if (config.changes_pending && !loop.finish(
                                          config.changes_pending, [] { return std::chrono::steady_clock::now(); },
                                          [&loop_wake](Instant until) { loop_wake.wait(until); })) {
            VORN_WARN("window",
                      "changes were still being made when their limits had passed; the program ends "
                      "without waiting for them");
            if (config.changes_given_up) {
                config.changes_given_up();
            }
        }
        // Shut-down: publications from now on are refused; the root goes before the window system, so pages wipe
        // their secrets and workers see their channels close while everything they use still exists.
        hub->close();
        root.reset();
    }
    end_x11_watch();
    install_wake_hub(previous_hub);
    install_clipboard(previous_clipboard);
    doc.reset();
    if (x11_connection_lost()) {
        // Nothing is left to close on a display that is gone, and closing SDL's other connection to it would end
        // the program in Xlib.
        VORN_INFO("window", "the display is gone: the window system is left as it is");
    } else {
        SDL_Quit();
    }
    return status;
}

}  // namespace vorn_ui::launch
