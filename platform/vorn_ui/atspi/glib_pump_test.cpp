// GlibPump: a GLib main context run on the owner's thread, woken by its own descriptors (a pipe's, the context's
// wake-up when another thread adds a source, a timeout's end), and left waiting without a time limit when nothing
// is due.

#include "vorn_ui/atspi/glib_pump.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorn_ui::atspi {
namespace {

constexpr auto bound = std::chrono::seconds(30);  // only decides when a broken pump has failed

// A private context with a pump on the test's thread; `woken()` waits for the pump's next wake.
struct PumpedContext : ::testing::Test {
    GMainContext* context = g_main_context_new();
    std::mutex mutex;
    std::condition_variable wake_seen;
    bool wake_pending = false;
    std::unique_ptr<GlibPump> pump;

    void start()
    {
        pump = std::make_unique<GlibPump>(context, [this] {
            {
                std::lock_guard lock(mutex);
                wake_pending = true;
            }
            wake_seen.notify_all();
        });
    }

    ~PumpedContext() override
    {
        pump.reset();
        g_main_context_unref(context);
    }

    // Waits for the pump's wake, then lets it dispatch, as the window's loop does.
    [[nodiscard]] bool woken_and_dispatched()
    {
        {
            std::unique_lock lock(mutex);
            if (!wake_seen.wait_for(lock, bound, [this] { return wake_pending; })) {
                return false;
            }
            wake_pending = false;
        }
        pump->dispatch();
        return true;
    }

    // Attaches `source` to the context with `callback`, which sets `*flag`.
    void attach(GSource* source, bool* flag)
    {
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            flag, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

TEST_F(PumpedContext, ADescriptorThatBecomesReadableWakesThePumpAndItsSourceRunsOnTheOwner)
{
    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(pipe(pipe_fds.data()), 0);
    struct Seen {
        bool ran = false;
        std::thread::id on;
    } seen;
    GSource* source = g_unix_fd_source_new(pipe_fds[0], G_IO_IN);
    constexpr GUnixFDSourceFunc readable = [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte = 0;
        (void)!read(fd, &byte, 1);
        auto* s = static_cast<Seen*>(data);
        s->ran = true;
        s->on = std::this_thread::get_id();
        return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(source, G_SOURCE_FUNC(readable), &seen, nullptr);
    g_source_attach(source, context);
    start();
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(pump->poll_timeout(), -1);  // nothing due: the helper waits without a time limit

    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    while (!seen.ran) {  // the context's own wake-up (its descriptors changed) may come first
        ASSERT_TRUE(woken_and_dispatched());
    }
    EXPECT_EQ(seen.on, std::this_thread::get_id());
    EXPECT_EQ(pump->poll_timeout(), -1);

    g_source_destroy(source);
    g_source_unref(source);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(PumpedContext, WorkReadyAtOnceRunsInTheDispatchAndWorkFromAnotherThreadWakesIt)
{
    bool at_start = false;
    attach(g_idle_source_new(), &at_start);
    start();
    EXPECT_TRUE(at_start);  // the first dispatch runs what is ready

    bool from_thread = false;
    std::thread([&] { attach(g_idle_source_new(), &from_thread); }).join();  // wakes the context's own descriptor
    while (!from_thread) {
        ASSERT_TRUE(woken_and_dispatched());
    }
}

TEST_F(PumpedContext, ATimeoutBoundsTheWaitAndItsSourceRunsWhenItEnds)
{
    // An hour's timeout, which no test run reaches, bounds the helper's wait by what is left of it; a short one,
    // which may end before the pump starts on a busy machine, runs once it has ended, whenever that is.
    constexpr int hour_ms = 3600 * 1000;
    bool hour_ended = false;
    GSource* hour = g_timeout_source_new(hour_ms);
    g_source_ref(hour);  // kept to be taken away below
    attach(hour, &hour_ended);
    bool fired = false;
    attach(g_timeout_source_new(20), &fired);
    start();
    EXPECT_GE(pump->poll_timeout(), 0);
    EXPECT_LE(pump->poll_timeout(), hour_ms);
    while (!fired) {
        ASSERT_TRUE(woken_and_dispatched());
    }
    // The short timeout is gone; the hour's still bounds the wait.
    EXPECT_GT(pump->poll_timeout(), hour_ms / 2);
    EXPECT_LE(pump->poll_timeout(), hour_ms);

    g_source_destroy(hour);
    g_source_unref(hour);
    pump->dispatch();  // takes the poll back and queries the context again
    EXPECT_FALSE(hour_ended);
    EXPECT_EQ(pump->poll_timeout(), -1);  // no timeout left: back to waiting without a limit
}

TEST_F(PumpedContext, ADispatchWithoutAWakeTakesThePollBackAndLaterDescriptorsStillWakeIt)
{
    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(pipe(pipe_fds.data()), 0);
    bool readable = false;
    constexpr GUnixFDSourceFunc read_one = [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte = 0;
        (void)!read(fd, &byte, 1);
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    };
    GSource* source = g_unix_fd_source_new(pipe_fds[0], G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(read_one), &readable, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    start();
    bool ran = false;
    attach(g_idle_source_new(), &ran);  // on the owner's thread: nothing wakes the helper's poll
    pump->dispatch();                   // which is taken back from it at once
    EXPECT_TRUE(ran);
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    while (!readable) {
        ASSERT_TRUE(woken_and_dispatched());
    }
    pump.reset();  // the helper is polling: it ends
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
}  // namespace vorn_ui::atspi
