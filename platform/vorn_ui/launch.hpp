#pragma once
// The launcher and the UI loop.
//
//   vorn_ui::launch::LaunchConfig config{ .application_id = "so.vorn.settings", .root_factory = build_root, ... };
//   return vorn_ui::launch::run_or_exit(config);
//
// run_or_exit creates the application object, calls the application hook, builds the root once, opens the SDL
// window (the size from the persisted state, else default_window_size) and runs the loop until the window is closed
// (its close button, Ctrl+Q or Ctrl+W, the window destroyed from outside or its display gone), SIGINT, SIGTERM or
// SIGHUP arrives or App::request_quit is called. All of these end the same way. Without a display it prints why and
// exits with 1; it never falls back to drawing off screen. Input that came with the end (a click, then the close in
// the same batch of events) still gets its pass. Once the first frame is on screen it starts the accessibility bridge
// the configuration names (none starts without an accessibility bus); the bridge hears of every pass that synced and
// runs its own work between passes, on the UI thread. Shut-down: the window goes at once (hidden, the bridge ended, the
// root told through LaunchConfig::window_gone), then the changes the user made are finished, each by its own limit
// (LaunchConfig::changes_pending), the wake hub closes (later publications are refused), the root is destroyed, then
// the window and SDL.
//
// The loop draws only when something happened: input, a wake from a worker (WakeHandle::wake), a widget's wake
// deadline (next_wake_deadline), an animation (needs_animation_frame, ~60 per second), the poll of a pending
// operation, or the first frame and every re-creation or exposure of the window surface. A worker announces what it
// hands to its page by waking the loop. Only while a widget waits for something that cannot announce itself (it
// answers needs_idle_sync) does the loop sync every `heartbeat` (drawn only when the sync changed something). An
// idle window has no timer: the loop blocks in the window system until input or a wake, and uses no CPU.
//
// Runtime runs the same loop headless, for tests: injected events, step() for one non-blocking iteration, a manual
// clock, and counters.

#include "vorn_ui/app.hpp"
#include "vorn_ui/event.hpp"
#include "vorn_ui/frame.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/persist/persist.hpp"
#include "vorn_ui/state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace page_doc {
class Document;
}

namespace vorn_ui::launch {

// ---- The accessibility bridge's place in the window's loop ----

// What the window's loop lends an accessibility bridge. Everything is used on the UI thread, except `wake`.
struct BridgeHost {
    Widget& root;
    FrameDriver& driver;
    // Any thread, quick: asks the loop to call the bridge's woken() on the UI thread soon (coalesced).
    std::function<void()> wake;
    // Asks the loop for a pass: the bridge changed a widget outside of input (an action an assistive tool asked
    // for), and the change is to be synced, drawn and handed to the application like a click's.
    std::function<void()> request_pass;
    // The top-left corner of the window's content on the screen, in physical pixels.
    std::function<Point()> window_origin;
    // Whether the window has the keyboard focus.
    std::function<bool()> window_focused;
};

// A bridge that shows the widget tree to assistive tools. The loop calls it between passes only: the widgets it
// saw in after_pass stay as they are (none is destroyed) until the next pass.
class AccessibilityBridge {
public:
    virtual ~AccessibilityBridge() = default;
    // After every pass that synced the tree; `drew` when the pass also laid out and drew a frame.
    virtual void after_pass(bool drew) = 0;
    // The bridge's `wake` was called.
    virtual void woken() = 0;
    // The window gained or lost the keyboard focus.
    virtual void window_focus(bool focused) = 0;

protected:
    AccessibilityBridge() = default;
    AccessibilityBridge(const AccessibilityBridge&) = default;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = default;
};

struct LaunchConfig {
    std::string application_id;
    // Lists the toolkit accepts and this build gives no meaning (kept for the configuration's shape).
    std::vector<std::string> list_a, list_b, list_c, list_d, list_e;
    std::function<std::unique_ptr<Widget>()> root_factory;
    std::function<void(app::App&)> app_hook;
    std::function<std::pair<std::uint32_t, std::uint32_t>()> default_window_size;
    std::function<std::uint32_t()> further_callback;
    std::function<std::unique_ptr<persist::Store>(std::string_view)> persistence_opener;
    // Starts the accessibility bridge once the first frame is on screen; answers none when there is no
    // accessibility bus to join (none given: the window has no bridge). The bridge ends before the root widget.
    std::function<std::unique_ptr<AccessibilityBridge>(BridgeHost)> accessibility_bridge;
    // Called once, with the root widget, when the first frame is on screen (the headless runtime: after the first
    // pass that drew): what the first frame does not show (reading the rest of the machine) starts here, so that it
    // never delays that frame.
    std::function<void(Widget&)> first_frame_shown;
    bool flag_a = false;  // remember the window size between runs
    bool flag_b = false;
    bool flag_c = false;
    bool flag_d = false;
    // Called once at the program's end, as soon as the window has gone (and before the end waits for the changes
    // still being made), with the root widget: what goes on without the program may be let go here.
    std::function<void(Widget&)> window_gone;
    // Until when the program's end waits for the changes the user made that are still being made, given when the end
    // began (none: no change is). At the end the loop goes on (drawing nothing, taking no input, the window gone) until
    // this answers none or its instant has come, so that a change made just before the window closed or a signal came,
    // and the changes waiting behind it, still land, each within its own limit. None given: the loop ends at once.
    std::function<std::optional<Instant>(Instant end_began)> changes_pending;
    // Called when the end gives up on changes still pending (their instant came).
    std::function<void()> changes_given_up;
};

// Runs the application; answers the exit status (0 after a normal close). Exits the process with 1, after a clear
// message, when the window cannot be opened.
int run_or_exit(const LaunchConfig& config);

struct LoopCounters {
    std::uint64_t frames = 0;  // drawn frames
    std::uint64_t sync_passes = 0;  // root syncs (every frame has one; heartbeats may sync without drawing)
    std::uint64_t heartbeats = 0;
    std::uint64_t wakes = 0;  // passes that took a pending wake
    std::uint64_t events = 0;
};

struct LoopOptions {
    std::chrono::milliseconds heartbeat{250};
    std::chrono::milliseconds animation_interval{16};
};

// The loop's logic, shared by the SDL window and the headless runtime. The backend waits for input and wakes,
// hands the events to deliver(), then calls run_pass(); run_pass decides what is due and draws when needed.
class UiLoop {
public:
    UiLoop(app::App& app, Widget& root, page_doc::Document& doc, FrameDriver& driver, std::shared_ptr<WakeHub> hub,
           LoopOptions options = {});

    // Delivers one input event (a WindowResize also changes the viewport). Remembers that a frame is due.
    void deliver(const Event& event, Instant now);
    // Forces a redraw on the next pass (surface re-created or exposed).
    void invalidate() { redraw_ = true; }

    struct Pass {
        bool synced = false;
        bool drew = false;
    };
    // Runs what is due at `now`: takes the pending wake, syncs, pumps invocations, commits (syncing again while
    // they changed the document, so that a page takes a control's change in the pass that received it), polls
    // operations, refreshes availability after structure changes; lays out and draws into `target()` when a frame
    // is due.
    Pass run_pass(Instant now);
    // When the loop must run again without input (none: only input or a wake).
    [[nodiscard]] std::optional<Instant> next_deadline(Instant now) const;
    // The end of the loop: runs a pass at `clock()` that draws nothing (the pages take what the last input left),
    // then more while `pending_until` (given when the end began, in real time) answers an instant that has not come
    // (the pages take what their workers answered and start what waits behind it; the operations are polled), calling
    // `wait_until` before each with the next instant the loop has work at, which returns at a wake or at that instant.
    // Answers whether nothing is pending any more. `draw` is dropped: the window may already be gone.
    bool finish(const std::function<std::optional<Instant>(Instant)>& pending_until,
                const std::function<Instant()>& clock, const std::function<void(Instant)>& wait_until);

    // Draws the laid-out frame into the backend's surface and presents it (none: frames are laid out only).
    std::function<void(FrameStats&)> draw;

    [[nodiscard]] const LoopCounters& counters() const { return counters_; }
    [[nodiscard]] FrameDriver& driver() { return driver_; }

private:
    app::App& app_;
    Widget& root_;
    page_doc::Document& doc_;
    FrameDriver& driver_;
    std::shared_ptr<WakeHub> hub_;
    LoopOptions options_;
    LoopCounters counters_;
    bool redraw_ = true;  // the first frame
    bool input_ = false;
    bool structure_known_ = false;
    std::optional<Instant> last_sync_;
    std::optional<Instant> widget_deadline_;
    bool animating_ = false;
    bool idle_sync_ = false;
};

// The loop without a screen: a HeadlessWindow draws, the clock is manual, events are injected.
class Runtime {
public:
    explicit Runtime(const LaunchConfig& config, LoopOptions options = {});
    ~Runtime();  // shut-down in the launcher's order: saves finished, hub closed, root destroyed
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void inject(Event event);
    // One iteration: delivers injected events, runs the pass; never blocks.
    UiLoop::Pass step();
    // Blocks (real time, at most `limit`) until a wake or an injected event arrives; answers whether one did.
    // The hook, when set, runs after the loop decided to wait and before it sleeps.
    bool wait(std::chrono::milliseconds limit);
    std::function<void()> before_sleep;

    // The manual clock.
    [[nodiscard]] Instant now() const { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

    [[nodiscard]] app::App& app() { return *app_; }
    [[nodiscard]] Widget& root() { return *root_; }
    [[nodiscard]] page_doc::Document& document() { return *doc_; }
    [[nodiscard]] HeadlessWindow& window() { return *window_; }
    [[nodiscard]] UiLoop& loop() { return *loop_; }
    [[nodiscard]] const LoopCounters& counters() const { return loop_->counters(); }
    [[nodiscard]] const std::shared_ptr<WakeHub>& hub() const { return hub_; }
    // Tells the root that the window has gone (LaunchConfig::window_gone), finishes the changes still being made
    // (LaunchConfig::changes_pending, in real time: the manual clock is moved on with it), closes the hub and destroys
    // the root, as the launcher does at the end.
    void shut_down();

private:
    std::unique_ptr<app::App> app_;
    std::shared_ptr<WakeHub> hub_;
    std::shared_ptr<WakeHub> previous_hub_;
    std::unique_ptr<page_doc::Document> doc_;
    std::unique_ptr<Widget> root_;
    std::unique_ptr<HeadlessWindow> window_;
    std::unique_ptr<UiLoop> loop_;
    std::function<void(Widget&)> window_gone_;
    std::function<std::optional<Instant>(Instant)> changes_pending_;
    std::function<void()> changes_given_up_;
    std::function<void(Widget&)> first_frame_shown_;
    Instant now_;

    std::mutex mutex_;
    std::condition_variable signal_;
    bool woken_ = false;  // set by the waker, cleared by wait()
    std::deque<Event> queue_;
};

}  // namespace vorn_ui::launch
