#pragma once
// GlibPump: a GLib main context run by a thread that waits on something else (the window's loop waits in SDL),
// woken by the context's own file descriptors and timeouts, never by a timer of its own.
//
// The owning thread (the UI thread) acquires the context and does all of GLib's work: prepare, query, check and
// dispatch. A helper thread only waits: it polls the descriptors the last query asked for, with the query's timeout,
// and when one is ready (or the timeout passed) it calls `wake`, once; the owner then calls dispatch(), which checks
// what the poll found, dispatches the ready sources, runs those ready at once, and hands the next query to the
// helper. An idle context (no timeout) leaves both threads blocked until a descriptor is ready.
//
//   GlibPump pump(g_main_context_default(), [] { ask_the_loop_to_call_dispatch(); });
//   ...                 // on the loop's thread, whenever woken:
//   pump.dispatch();
//
// dispatch() is also safe to call unwoken (it takes the helper's poll back first).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

extern "C" {
typedef struct _GMainContext GMainContext;  // NOLINT: the same typedef as <glib.h>
}

namespace vorn_ui::atspi {

class GlibPump {
public:
    // Acquires `context` for the calling thread (which must be able to: no other thread owns it) and runs what is
    // ready at once. `wake` is called from the helper thread.
    GlibPump(GMainContext* context, std::function<void()> wake);
    // Ends the helper thread and releases the context; nothing is dispatched any more.
    ~GlibPump();
    GlibPump(const GlibPump&) = delete;
    GlibPump& operator=(const GlibPump&) = delete;

    // Owner thread: see above.
    void dispatch();

    // How often the helper's poll ended with something to do (for tests and benchmarks).
    [[nodiscard]] std::uint64_t wakes() const;
    // The time limit of the helper's present wait in milliseconds (-1: none, it waits for a descriptor).
    [[nodiscard]] int poll_timeout() const;

private:
    enum class Poll { Idle, Asked, Polling, Done };

    void take_poll_back();
    // Prepares the context and queries its descriptors into query_; answers the query's timeout.
    int prepare_and_query();
    void check_and_dispatch();
    void hand_over(int timeout_ms);
    void wait_thread();

    GMainContext* context_;
    std::function<void()> wake_;
    int interrupt_fd_ = -1;  // an eventfd the owner writes to end the helper's poll early
    bool acquired_ = false;

    // Shared with the helper, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Poll state_ = Poll::Idle;
    bool stopping_ = false;
    std::vector<pollfd> polled_;  // what the helper polls (the query's descriptors, then interrupt_fd_)
    int timeout_ms_ = -1;
    std::uint64_t wakes_ = 0;

    // Owner only: the last query, awaiting its check.
    std::vector<pollfd> query_;
    int max_priority_ = 0;
    bool queried_ = false;

    std::thread helper_;
};

}  // namespace vorn_ui::atspi
