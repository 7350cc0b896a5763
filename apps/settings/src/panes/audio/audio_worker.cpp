/*
 * Runs posted sound jobs one at a time, in the order they were posted, on one named background
 * thread, and ends that thread when the worker is destroyed. start_audio_worker makes a shared
 * Queue and starts a thread that runs serve under a StopScope built from the queue's stop token,
 * then hands both to a ThreadWorker. post appends under the mutex and wakes the thread. The
 * destructor closes the queue and drops the jobs not yet begun. It waits own_end for the current
 * job, then requests stop and waits after_stop more, and joins the thread if it ended or detaches
 * it if not.
 */
#include "panes/audio/audio_worker.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

namespace settings::panes::audio {

namespace {

// What the thread and its owner share; the thread keeps it alive as long as it runs.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;  // a job or the close
    std::condition_variable ended;  // the thread is about to end
    std::deque<std::function<void()>> jobs;
    bool closed = false;
    bool exited = false;
    // Calls off the tool a job waits for (cmd_runner::StopScope on the thread).
    std::stop_source stop;
};

void serve(const std::shared_ptr<Queue>& queue)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            // The predicate covers spurious wakeups and a notify sent before the thread began to
            // wait.
            queue->ready.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
            // Closed is checked before jobs, so once the queue is closed no further job starts.
            if (queue->closed) {
                return;
            }
            // The job is moved out and the lock released before it runs, so post and the
            // destructor can take the mutex during a long job.
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            VORN_ERROR("audio_worker", "a sound job failed: {}", error.what());
        }
    }
}

class ThreadWorker final : public AudioWorker {
public:
    ThreadWorker(std::shared_ptr<Queue> queue, std::thread thread, WorkerStopWait wait)
        : queue_(std::move(queue)), thread_(std::move(thread)), wait_(wait)
    {
    }
    ~ThreadWorker() override
    {
        bool exited = false;
        {
            std::unique_lock lock(queue_->mutex);
            queue_->closed = true;
            queue_->jobs.clear();
            queue_->ready.notify_all();
            const auto gone = [&] { return queue_->exited; };
            // wait_for with a predicate returns the predicate's final value: true only if the
            // thread set exited within own_end.
            exited = queue_->ended.wait_for(lock, wait_.own_end, gone);
            if (!exited) {
                // Stop is requested only after the first wait, so a job that ends by itself within
                // own_end is never called off.
                queue_->stop.request_stop();
                exited = queue_->ended.wait_for(lock, wait_.after_stop, gone);
            }
        }
        if (exited) {
            thread_.join();
        } else {
            VORN_INFO("audio_worker", "leaving the sound worker to finish its current job");
            // The thread's lambda holds its own copy of the Queue, so its later writes to exited
            // stay valid after this object is gone.
            thread_.detach();
        }
    }

    void post(std::function<void()> job) override
    {
        {
            const std::lock_guard lock(queue_->mutex);
            if (queue_->closed) {
                return;
            }
            queue_->jobs.push_back(std::move(job));
        }
        // Notifying after the lock is released keeps the woken thread from blocking straight away
        // on the mutex.
        queue_->ready.notify_one();
    }

private:
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
    WorkerStopWait wait_;
};

}  // namespace

std::shared_ptr<AudioWorker> start_audio_worker(WorkerStopWait wait)
{
    auto queue = std::make_shared<Queue>();
    // Capturing queue by value keeps the Queue alive for as long as the thread runs, even after a
    // detach.
    std::thread thread([queue, mark = cmd_runner::BackgroundWork()] {
        ::pthread_setname_np(::pthread_self(), "settings-audio");
        {
            // The scope closes before exited is set, so the destructor learns of the end only once
            // the StopScope is gone.
            const cmd_runner::StopScope scope(queue->stop.get_token());
            serve(queue);
        }
        // exited is set under the mutex so the destructor's predicate wait cannot miss this
        // notify.
        const std::lock_guard lock(queue->mutex);
        queue->exited = true;
        queue->ended.notify_all();
    });
    return std::make_shared<ThreadWorker>(std::move(queue), std::move(thread), wait);
}

}  // namespace settings::panes::audio
