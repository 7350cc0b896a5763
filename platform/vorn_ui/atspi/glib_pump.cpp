#include "vorn_ui/atspi/glib_pump.hpp"

#include "vorn_log/log.hpp"

#include <glib.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents),
              "GLib's poll records are the system's");

namespace vorn_ui::atspi {

namespace {

// Sources ready at once (an idle source, a timeout of 0) are run in rounds before the helper is asked to wait; a
// context that is still busy after this many rounds is handed over with a timeout of 0, which wakes the owner again
// at once through the loop, so that the window's own work is not starved meanwhile.
constexpr int ready_rounds = 8;

}  // namespace

GlibPump::GlibPump(GMainContext* context, std::function<void()> wake) : context_(context), wake_(std::move(wake))
{
    acquired_ = g_main_context_acquire(context_) != FALSE;
    if (!acquired_) {
        VORN_WARN("atspi", "the GLib main context is owned by another thread; accessibility requests are not served");
        return;
    }
    interrupt_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (interrupt_fd_ < 0) {
        VORN_WARN("atspi", "no eventfd for the accessibility bridge's waiting thread (errno {})", errno);
        return;
    }
    helper_ = std::thread([this] { wait_thread(); });
    dispatch();
}

GlibPump::~GlibPump()
{
    if (helper_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        const std::uint64_t one = 1;
        (void)!write(interrupt_fd_, &one, sizeof one);
        helper_.join();
    }
    if (interrupt_fd_ >= 0) {
        close(interrupt_fd_);
    }
    if (acquired_) {
        g_main_context_release(context_);
    }
}

std::uint64_t GlibPump::wakes() const
{
    std::lock_guard lock(mutex_);
    return wakes_;
}

int GlibPump::poll_timeout() const
{
    std::lock_guard lock(mutex_);
    return timeout_ms_;
}

void GlibPump::wait_thread()
{
    pthread_setname_np(pthread_self(), "vorn-a11y-poll");
    std::vector<pollfd> polling;
    for (;;) {
        int timeout = -1;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || state_ == Poll::Asked; });
            if (stopping_) {
                return;
            }
            state_ = Poll::Polling;
            polling = polled_;
            timeout = timeout_ms_;
        }
        int ready = 0;
        do {
            ready = poll(polling.data(), polling.size(), timeout);
        } while (ready < 0 && errno == EINTR);
        const bool interrupted = polling.back().revents != 0;
        if (interrupted) {
            std::uint64_t count = 0;
            (void)!read(interrupt_fd_, &count, sizeof count);
        }
        {
            std::lock_guard lock(mutex_);
            polled_ = polling;
            state_ = Poll::Done;
            if (!interrupted) {
                ++wakes_;
            }
        }
        changed_.notify_all();
        // The owner took the poll back itself when interrupted; otherwise it is told that there is work.
        if (!interrupted) {
            wake_();
        }
    }
}

void GlibPump::take_poll_back()
{
    std::unique_lock lock(mutex_);
    if (state_ == Poll::Asked) {
        state_ = Poll::Idle;  // the helper has not started polling: nothing was found
        for (pollfd& fd : polled_) {
            fd.revents = 0;
        }
    } else if (state_ == Poll::Polling) {
        const std::uint64_t one = 1;
        (void)!write(interrupt_fd_, &one, sizeof one);
        changed_.wait(lock, [this] { return state_ == Poll::Done; });
        // The helper's poll may have ended for a descriptor before the interrupt came: the interrupt is then still
        // pending, and would end the next poll at once as if it were taken back, a wake that never comes.
        std::uint64_t count = 0;
        (void)!read(interrupt_fd_, &count, sizeof count);
    }
    state_ = Poll::Idle;
    if (queried_) {
        for (std::size_t i = 0; i < query_.size() && i < polled_.size(); ++i) {
            query_[i].revents = polled_[i].revents;
        }
    }
}

void GlibPump::hand_over(int timeout_ms)
{
    {
        std::lock_guard lock(mutex_);
        polled_ = query_;
        polled_.push_back(pollfd{interrupt_fd_, POLLIN, 0});
        timeout_ms_ = timeout_ms;
        state_ = Poll::Asked;
    }
    changed_.notify_all();
}

int GlibPump::prepare_and_query()
{
    g_main_context_prepare(context_, &max_priority_);
    gint timeout = -1;
    gint room = static_cast<gint>(query_.size());
    for (;;) {
        query_.resize(static_cast<std::size_t>(room));
        const gint needed =
            g_main_context_query(context_, max_priority_, &timeout, reinterpret_cast<GPollFD*>(query_.data()), room);
        if (needed <= room) {
            query_.resize(static_cast<std::size_t>(needed));
            break;
        }
        room = needed;
    }
    queried_ = true;
    return timeout;
}

void GlibPump::check_and_dispatch()
{
    auto* fds = reinterpret_cast<GPollFD*>(query_.data());
    if (g_main_context_check(context_, max_priority_, fds, static_cast<gint>(query_.size())) != FALSE) {
        g_main_context_dispatch(context_);
    }
    queried_ = false;
}

void GlibPump::dispatch()
{
    if (!acquired_ || !helper_.joinable()) {
        return;
    }
    take_poll_back();
    if (queried_) {
        check_and_dispatch();
    }
    for (int round = 0; round < ready_rounds; ++round) {
        const int timeout = prepare_and_query();
        if (timeout != 0) {
            hand_over(timeout);
            return;
        }
        // Something is ready at once: look at the descriptors without waiting and run it here.
        for (pollfd& fd : query_) {
            fd.revents = 0;
        }
        (void)poll(query_.data(), query_.size(), 0);
        check_and_dispatch();
    }
    // Still busy: the helper's poll ends at once and the loop comes back.
    (void)prepare_and_query();
    hand_over(0);
}

}  // namespace vorn_ui::atspi
