/*
 * An in-memory printing service whose state, watch list and counters live in one Shared block
 * reached through a shared_ptr. Each change takes the recursive mutex, edits the state and calls
 * tell(), which runs every change watch's callback on the calling thread while the mutex is still
 * held. watch_changes and watch_scheduler register entries under fresh numbers, and each returned
 * handle erases its entry when destroyed. end() ends the change watches but keeps the scheduler
 * watches, which only start() tells.
 */
#include "system_ops/testing/fake_telling_printing.hpp"

#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace system_ops::testing {

// Everything the service and its watch handles share; each handle keeps a shared_ptr to it, so the
// block lives as long as any handle does.
struct FakeTellingPrinting::Shared {
    struct Watcher {
        // Unique per registration, taken from `next`; the handle's destructor erases by it.
        std::size_t number = 0;
        printing::PrintingNotices notices;
        std::function<void()> appeared;  // a watch of the scheduler's start
    };
    // Held while watches are told, so that one dropped meanwhile waits for the telling to end.
    mutable std::recursive_mutex mutex;
    State state;
    std::vector<Watcher> watchers;
    // When set, watch_changes fails with this text; watch_scheduler does not check it.
    std::optional<std::string> refusal;
    // Numbers are never reused, so a dropped handle cannot erase a later watch.
    std::size_t next = 0;
    // Counts scanners() calls for the test to read back.
    std::size_t scanner_reads = 0;

    void tell()
    {
        // Loops over a copy, so a callback that adds or drops a watch cannot invalidate the loop.
        // A watch dropped during this round may still be told in it.
        for (const auto watchers_now = watchers; const auto& watcher : watchers_now) {
            // Scheduler watches have no `changed` callback and are skipped.
            if (watcher.notices.changed) {
                watcher.notices.changed();
            }
        }
    }
};

namespace {

class FakePrintingWatch final : public printing::PrintingWatch {
public:
    FakePrintingWatch(std::shared_ptr<FakeTellingPrinting::Shared> shared, std::size_t number)
        : shared_(std::move(shared)), number_(number)
    {}
    ~FakePrintingWatch() override
    {
        // Waits for a telling on another thread to end before erasing; on the telling thread the
        // recursive lock lets a callback drop its own watch.
        const std::lock_guard lock(shared_->mutex);
        std::erase_if(shared_->watchers, [&](const auto& watcher) { return watcher.number == number_; });
    }
    FakePrintingWatch(const FakePrintingWatch&) = delete;
    FakePrintingWatch& operator=(const FakePrintingWatch&) = delete;

private:
    std::shared_ptr<FakeTellingPrinting::Shared> shared_;
    std::size_t number_;
};

}  // namespace

FakeTellingPrinting::FakeTellingPrinting() : FakeTellingPrinting(State{}) {}

FakeTellingPrinting::FakeTellingPrinting(State state) : shared_(std::make_shared<Shared>())
{
    shared_->state = std::move(state);
}

FakeTellingPrinting::~FakeTellingPrinting() = default;

void FakeTellingPrinting::change(const std::function<void(State&)>& edit)
{
    const std::lock_guard lock(shared_->mutex);
    edit(shared_->state);
    shared_->tell();
}

void FakeTellingPrinting::end(const std::string& why)
{
    const std::lock_guard lock(shared_->mutex);
    // The list is emptied before any `ended` callback runs, so a watch dropped inside one finds
    // nothing to erase.
    const auto watchers = std::exchange(shared_->watchers, {});
    for (const auto& watcher : watchers) {
        if (watcher.notices.ended) {
            watcher.notices.ended(why);
        }
    }
    // The scheduler's watches stay.
    for (const auto& watcher : watchers) {
        // Only entries with `appeared` are scheduler watches. The ended change watches are not put
        // back, and their handles later erase nothing.
        if (watcher.appeared) {
            shared_->watchers.push_back(watcher);
        }
    }
}

void FakeTellingPrinting::start(const std::function<void(State&)>& edit)
{
    const std::lock_guard lock(shared_->mutex);
    edit(shared_->state);
    // Loops over a copy so an `appeared` callback may add or drop watches. Unlike change(), the
    // change watches are not told of this edit.
    for (const auto watchers_now = shared_->watchers; const auto& watcher : watchers_now) {
        if (watcher.appeared) {
            watcher.appeared();
        }
    }
}

void FakeTellingPrinting::refuse_to_watch(std::optional<std::string> why)
{
    const std::lock_guard lock(shared_->mutex);
    shared_->refusal = std::move(why);
}

std::size_t FakeTellingPrinting::watches() const
{
    const std::lock_guard lock(shared_->mutex);
    // Change watches are the entries without an `appeared` callback.
    return static_cast<std::size_t>(
        std::ranges::count_if(shared_->watchers, [](const auto& watcher) { return !watcher.appeared; }));
}

std::size_t FakeTellingPrinting::scheduler_watches() const
{
    const std::lock_guard lock(shared_->mutex);
    // Locks again inside watches(), which the recursive mutex allows, so both counts come from the
    // same moment.
    return shared_->watchers.size() - watches();
}

std::size_t FakeTellingPrinting::scanner_reads() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->scanner_reads;
}

Result<std::vector<printing::PrintQueue>> FakeTellingPrinting::queues()
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->state.queues;
}

Result<std::vector<printing::PrintJob>> FakeTellingPrinting::jobs()
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->state.jobs;
}

Result<std::vector<printing::ScannerEntry>> FakeTellingPrinting::scanners()
{
    const std::lock_guard lock(shared_->mutex);
    // Counted even when `scanners` holds an error.
    ++shared_->scanner_reads;
    return shared_->state.scanners;
}

namespace {

// The queue of this name in the state, or why there is none.
Result<printing::PrintQueue*> queue_named(FakeTellingPrinting::State& state, std::string_view name)
{
    if (!state.queues) {
        return std::unexpected(state.queues.error());
    }
    const auto it = std::ranges::find(*state.queues, name, &printing::PrintQueue::name);
    if (it == state.queues->end()) {
        return std::unexpected(std::string("The printer or class does not exist."));
    }
    return &*it;
}

Result<printing::PrintJob*> job_numbered(FakeTellingPrinting::State& state, std::string_view id)
{
    if (!state.jobs) {
        return std::unexpected(state.jobs.error());
    }
    const auto it = std::ranges::find(*state.jobs, id, &printing::PrintJob::id);
    if (it == state.jobs->end()) {
        return std::unexpected(fmt::format("Job #{} does not exist.", id));
    }
    return &*it;
}

}  // namespace

Status FakeTellingPrinting::set_default(std::string_view queue)
{
    const std::lock_guard lock(shared_->mutex);
    VORN_TRY_OK(queue_named(shared_->state, queue));
    // The lookup above only checks that the queue exists; this loop matches by name again, marking
    // the named queue and clearing the rest.
    for (auto& each : *shared_->state.queues) {
        each.is_default = each.name == queue;
    }
    shared_->tell();
    return {};
}

Status FakeTellingPrinting::set_enabled(std::string_view queue, bool enabled)
{
    const std::lock_guard lock(shared_->mutex);
    VORN_TRY(auto found, queue_named(shared_->state, queue));
    (found)->state = enabled ? printing::QueueState::Ready : printing::QueueState::Paused;
    shared_->tell();
    return {};
}

Status FakeTellingPrinting::remove_queue(std::string_view queue)
{
    const std::lock_guard lock(shared_->mutex);
    VORN_TRY_OK(queue_named(shared_->state, queue));
    // Erases by name, so every queue of that name is removed.
    std::erase_if(*shared_->state.queues, [&](const auto& each) { return each.name == queue; });
    shared_->tell();
    return {};
}

Status FakeTellingPrinting::cancel_job(std::string_view id)
{
    const std::lock_guard lock(shared_->mutex);
    VORN_TRY(auto found, job_numbered(shared_->state, id));
    (found)->state = printing::JobState::Canceled;
    shared_->tell();
    return {};
}

Status FakeTellingPrinting::retry_job(std::string_view id)
{
    const std::lock_guard lock(shared_->mutex);
    VORN_TRY(auto found, job_numbered(shared_->state, id));
    (found)->state = printing::JobState::Waiting;
    shared_->tell();
    return {};
}

// Always fails, naming the uri; the state is not touched and no watch is told.
Result<std::string> FakeTellingPrinting::add_driverless(std::string_view uri, std::string_view /*name*/)
{
    return std::unexpected(fmt::format("no printer answers at {}", uri));
}

Result<std::unique_ptr<printing::PrintingWatch>> FakeTellingPrinting::watch_changes(printing::PrintingNotices notices)
{
    const std::lock_guard lock(shared_->mutex);
    // The refusal is checked before a number is taken, so a refused call uses none.
    if (const auto& refusal = shared_->refusal) {
        return std::unexpected(*refusal);
    }
    // Post-increment: the first watch gets 0, the next 1, and so on.
    const std::size_t number = shared_->next++;
    shared_->watchers.push_back({.number = number, .notices = std::move(notices), .appeared = {}});
    return std::make_unique<FakePrintingWatch>(shared_, number);
}

Result<std::unique_ptr<printing::PrintingWatch>> FakeTellingPrinting::watch_scheduler(std::function<void()> appeared)
{
    const std::lock_guard lock(shared_->mutex);
    const std::size_t number = shared_->next++;
    // An entry with `appeared` set counts as a scheduler watch in watches(), end() and start().
    shared_->watchers.push_back({.number = number, .notices = {}, .appeared = std::move(appeared)});
    return std::make_unique<FakePrintingWatch>(shared_, number);
}

}  // namespace system_ops::testing
