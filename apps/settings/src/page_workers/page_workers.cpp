#include "page_workers/page_workers.hpp"
#include "page_workers/serial_on_threads.hpp"

#include "page_workers/worker_threads.hpp"
#include "vorn_log/log.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <system_error>
#include <thread>

namespace settings::page_workers {

namespace {

void run_detached(const std::function<void()>& work)
{
    if (auto started = start_worker_thread("vorn-page-work", work); !started) {
        VORN_WARN("page_worker", "could not start a worker thread ({}); running the work on this thread",
                  started.error());
        work();
    }
}

// The pieces handed over and not run yet, and whether a run of them goes on.
class WorkQueue {
public:
    // Keeps `work`; true when no run goes on (the caller starts one).
    bool push(std::function<void()> work)
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        return !std::exchange(running_, true);
    }
    // The oldest piece; none when the queue ran dry, which ends the run.
    std::optional<std::function<void()>> next()
    {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            running_ = false;
            return std::nullopt;
        }
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
};

// One thread runs the pieces while there are any.
class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
public:
    void post(std::function<void()> work)
    {
        if (queue_.push(std::move(work))) {
            run_detached([self = shared_from_this()] {
                while (auto next = self->queue_.next()) {
                    (*next)();
                }
            });
        }
    }

private:
    WorkQueue queue_;
};

// One piece at a time, each on a thread of the page's starter.
class StartedSerialWorker : public std::enable_shared_from_this<StartedSerialWorker> {
public:
    StartedSerialWorker(StartThread start_thread, std::string name)
        : start_thread_(std::move(start_thread)), name_(std::move(name))
    {}

    void post(std::function<void()> work)
    {
        if (queue_.push(std::move(work))) {
            start_next();
        }
    }

private:
    void start_next()
    {
        while (auto next = queue_.next()) {
            // The piece goes with the thread's work when no thread starts (outside the lock: what it owns may
            // answer then).
            auto started = start_thread_(name_, [self = shared_from_this(), work = std::move(*next)] {
                work();
                self->start_next();
            });
            if (started) {
                return;
            }
            VORN_WARN("page_worker", "could not start a worker thread for {} ({}); the work is dropped", name_,
                      started.error());
        }
    }

    StartThread start_thread_;
    std::string name_;
    WorkQueue queue_;
};

}  // namespace

Executor serial_executor()
{
    auto worker = std::make_shared<SerialWorker>();
    return [worker](std::function<void()> work) { worker->post(std::move(work)); };
}

Executor serial_executor_on(StartThread start_thread, std::string name)
{
    auto worker = std::make_shared<StartedSerialWorker>(std::move(start_thread), std::move(name));
    return [worker](std::function<void()> work) { worker->post(std::move(work)); };
}

Executor detached_executor()
{
    return [](const std::function<void()>& work) { run_detached(work); };
}

}  // namespace settings::page_workers
