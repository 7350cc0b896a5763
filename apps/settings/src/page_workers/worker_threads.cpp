/*
 * Tracks every worker thread in a registry that is never destroyed. start_worker_thread runs the
 * work inside a StopScope on the registry's stop_source and records the thread, and each thread
 * sets its shared `ended` flag once its work returns, so that a later start joins it. call_off_all
 * only requests stop. join_all requests stop, joins every thread (also those started while it
 * waits), then replaces the stop_source so that later workers are not called off. All reads and
 * writes of the list take the registry's mutex.
 */
#include "page_workers/worker_threads.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace settings::page_workers {
namespace {

struct Worker {
    std::thread thread;
    // Shared, so the flag survives the Worker being moved into the list after the thread's lambda
    // took its copy.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

struct Registry {
    std::mutex mutex;
    std::stop_source stop;
    std::list<Worker> workers;

    // Joins the threads whose work has returned (they are about to end). Called with the mutex held.
    void join_ended()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->ended->load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Never destroyed: workers may still look it up while the program's statics go.
Registry& registry()
{
    static auto* const shared = new Registry;
    return *shared;
}

}  // namespace

std::expected<void, std::string> start_worker_thread(std::string_view name, std::function<void()> work)
{
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    // Finished threads are joined at each start, so the list does not grow with threads that have
    // ended.
    shared.join_ended();
    Worker worker;
    try {
        // The mark lets the program's end (cmd_runner::end_all_commands) wait for the worker too.
        worker.thread = std::thread([name = std::string(name.substr(0, 15)), work = std::move(work),
                                     token = shared.stop.get_token(), ended = worker.ended,
                                     mark = cmd_runner::BackgroundWork()]() mutable {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            {
                const cmd_runner::StopScope scope(token);
                // Moving the work into a local destroys its captures inside the StopScope, and
                // before `ended` is set.
                auto body = std::move(work);
                body();
            }
            ended->store(true);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
    shared.workers.push_back(std::move(worker));
    return {};
}

void join_all()
{
    Registry& shared = registry();
    std::unique_lock lock(shared.mutex);
    shared.stop.request_stop();
    while (!shared.workers.empty()) {
        // The list is taken out and the mutex released so workers may start new workers while they
        // are joined; the loop then joins those too.
        std::list<Worker> workers = std::move(shared.workers);
        shared.workers.clear();
        lock.unlock();
        for (Worker& worker : workers) {
            worker.thread.join();
        }
        lock.lock();
    }
    // A fresh source is made only once the list is empty, so workers started after this get a
    // token that is not stopped.
    shared.stop = std::stop_source();
}

void call_off_all()
{
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    shared.stop.request_stop();
}

std::size_t unjoined_workers()
{
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    return shared.workers.size();
}

std::size_t running_workers()
{
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(shared.workers, [](const Worker& worker) { return !worker.ended->load(); }));
}

}  // namespace settings::page_workers
