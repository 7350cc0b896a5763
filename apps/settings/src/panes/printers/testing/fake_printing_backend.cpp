/*
 * Keeps a printing system's listings in memory behind one mutex and answers the PrintingBackend
 * calls from them, recording each call as a line of text. Listing calls return the stored
 * listings. Change calls record their line, then fail with change_failure when it is set, and
 * otherwise edit the stored queues or jobs in place. A test reads calls() or changes() afterwards
 * and can edit the state at any time through change(). scanners() can be held to show a slow look
 * in progress until release_scanners(), and ManualClock hands out a clock that reads a shared time
 * point moved by advance().
 */
#include "panes/printers/testing/fake_printing_backend.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace settings::panes::printers::testing {

// Returns a copy taken under the lock, so the test can read it while worker threads keep calling.
FakePrintingBackend::State FakePrintingBackend::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

// The edit runs while the lock is held, so it must not call back into this backend: the mutex is
// not recursive, and such a call would block on it.
void FakePrintingBackend::change(const std::function<void(State&)>& edit)
{
    const std::lock_guard lock(mutex_);
    edit(state_);
}

std::vector<std::string> FakePrintingBackend::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakePrintingBackend::changes() const
{
    std::vector<std::string> out;
    // calls() returns a copy, so its strings can be moved out. The listing calls are recorded
    // without arguments, which lets an exact name match filter them out.
    for (auto& call : calls()) {
        if (call != "queues" && call != "queues_with_supplies" && call != "jobs" && call != "scanners" &&
            call != "discover_driverless") {
            out.push_back(std::move(call));
        }
    }
    return out;
}

// Callers must already hold mutex_, since this does not lock.
void FakePrintingBackend::record(std::string call) { calls_.push_back(std::move(call)); }

// Answers null when the queue listing is itself an error or no queue has that name. The pointer is
// into the vector and goes stale once a queue is added or removed.
PrintQueue* FakePrintingBackend::find_queue(std::string_view name)
{
    if (!state_.queues) {
        return nullptr;
    }
    const auto it = std::ranges::find(*state_.queues, name, &PrintQueue::name);
    return it == state_.queues->end() ? nullptr : &*it;
}

PrintJob* FakePrintingBackend::find_job(std::string_view id)
{
    if (!state_.jobs) {
        return nullptr;
    }
    const auto it = std::ranges::find(*state_.jobs, id, &PrintJob::id);
    return it == state_.jobs->end() ? nullptr : &*it;
}

Listed<PrintQueue> FakePrintingBackend::queues()
{
    const std::lock_guard lock(mutex_);
    record("queues");
    return state_.queues;
}

Listed<PrintQueue> FakePrintingBackend::queues_with_supplies()
{
    const std::lock_guard lock(mutex_);
    record("queues_with_supplies");
    // The live listing when a test set one, else the plain queues.
    return state_.live_queues.value_or(state_.queues);
}

Listed<PrintJob> FakePrintingBackend::jobs()
{
    const std::lock_guard lock(mutex_);
    record("jobs");
    return state_.jobs;
}

Listed<DriverlessPrinter> FakePrintingBackend::discover_driverless()
{
    const std::lock_guard lock(mutex_);
    record("discover_driverless");
    return state_.nearby;
}

Listed<ScannerEntry> FakePrintingBackend::scanners()
{
    std::unique_lock lock(mutex_);
    // The call is recorded before the wait, so calls() already shows a held look. The wait gives
    // up the lock, so other calls go on meanwhile, and its predicate guards against spurious
    // wakeups.
    record("scanners");
    released_.wait(lock, [&] { return !scanners_held_; });
    return state_.scanners;
}

void FakePrintingBackend::hold_scanners()
{
    const std::lock_guard lock(mutex_);
    scanners_held_ = true;
}

void FakePrintingBackend::release_scanners()
{
    {
        const std::lock_guard lock(mutex_);
        scanners_held_ = false;
    }
    // The notify comes after the lock is let go, so the woken scanners() can take the lock at
    // once.
    released_.notify_all();
}

// Every change records its line first, with its arguments: set_enabled("Office", true) gives
// "set_enabled Office true". A set change_failure then fails the change before the state is
// touched, so a failed change still shows in changes().
#define VORN_FAKE_CHANGE(...)                           \
    const std::lock_guard lock(mutex_);                 \
    record(fmt::format(__VA_ARGS__));                   \
    if (state_.change_failure) {                        \
        return std::unexpected(*state_.change_failure); \
    }

Outcome FakePrintingBackend::add_driverless(const DriverlessPrinter& printer)
{
    VORN_FAKE_CHANGE("add_driverless {} {}", printer.id, printer.name);
    // When the queue listing is an error, the add fails with that same error.
    if (!state_.queues) {
        return std::unexpected(state_.queues.error());
    }
    std::vector<std::string> taken;
    for (const auto& queue : *state_.queues) {
        taken.push_back(queue.name);
    }
    // The new queue gets a name that none of the existing queues has, and its other fields keep
    // their defaults.
    state_.queues->push_back({.name = system_ops::printing::unused_queue_name(printer.name, taken),
                              .accepting_jobs = true,
                              .state = QueueState::Ready});
    return {};
}

Outcome FakePrintingBackend::set_default(std::string_view queue)
{
    VORN_FAKE_CHANGE("set_default {}", queue);
    if (find_queue(queue) == nullptr) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    // A non-null find_queue means the listing holds a value. Every queue of that name becomes
    // default, and all others stop being default.
    for (auto& q : *state_.queues) {
        q.is_default = q.name == queue;
    }
    return {};
}

Outcome FakePrintingBackend::set_enabled(std::string_view queue, bool enabled)
{
    VORN_FAKE_CHANGE("set_enabled {} {}", queue, enabled);
    auto* q = find_queue(queue);
    if (q == nullptr) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    // Only the state moves; accepting_jobs is left as it is.
    q->state = enabled ? QueueState::Ready : QueueState::Paused;
    return {};
}

Outcome FakePrintingBackend::remove_queue(std::string_view queue)
{
    VORN_FAKE_CHANGE("remove_queue {}", queue);
    if (find_queue(queue) == nullptr) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    // Removes every queue with that name, not just the first.
    std::erase_if(*state_.queues, [&](const PrintQueue& q) { return q.name == queue; });
    return {};
}

Outcome FakePrintingBackend::cancel_job(std::string_view id)
{
    VORN_FAKE_CHANGE("cancel_job {}", id);
    auto* job = find_job(id);
    if (job == nullptr) {
        return std::unexpected(fmt::format("print job {} does not exist", id));
    }
    // The job's earlier state is not checked.
    job->state = JobState::Canceled;
    return {};
}

Outcome FakePrintingBackend::retry_job(std::string_view id)
{
    VORN_FAKE_CHANGE("retry_job {}", id);
    auto* job = find_job(id);
    if (job == nullptr) {
        return std::unexpected(fmt::format("print job {} does not exist", id));
    }
    job->state = JobState::Waiting;
    return {};
}

#undef VORN_FAKE_CHANGE

// ---- ManualClock -----------------------------------------------------------------------------------------------

PrintersModel::Clock ManualClock::clock()
{
    // The lambda holds its own share of the time point, so it sees later advance() calls and stays
    // usable after the ManualClock is gone.
    return [now = now_] { return *now; };
}

}  // namespace settings::panes::printers::testing
