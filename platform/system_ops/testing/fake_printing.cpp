/*
 * An in-memory printing service for tests, with one mutex guarding a single State. Reads return
 * the queue and job lists as stored, including a stored error, and ignore change_failure. Each
 * change first returns change_failure if it is set, then finds the named queue or job and edits it
 * in place. An unknown name and an errored list both give a "does not exist" error, and adding a
 * driverless printer fails every time.
 */
#include "system_ops/testing/fake_printing.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace system_ops::testing {

FakePrinting::State FakePrinting::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakePrinting::set_state(State state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

Result<std::vector<printing::PrintQueue>> FakePrinting::queues()
{
    const std::lock_guard lock(mutex_);
    return state_.queues;
}

Result<std::vector<printing::PrintJob>> FakePrinting::jobs()
{
    const std::lock_guard lock(mutex_);
    return state_.jobs;
}

namespace {

// Returns a pointer into `list` to the first element matching `pred`, or nullptr when none does.
// The list still owns the element, so callers use the pointer only while they hold the lock.
template <class List, class Pred>
auto find_in(List& list, Pred pred) -> decltype(&*list.begin())
{
    const auto it = std::ranges::find_if(list, pred);
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

// Opens each change: it holds the lock until the enclosing function returns, and returns
// change_failure before anything is looked up or edited.
#define VORN_FAKE_CHANGE()                              \
    const std::lock_guard lock(mutex_);                 \
    if (state_.change_failure) {                        \
        return std::unexpected(*state_.change_failure); \
    }

Status FakePrinting::set_default(std::string_view queue)
{
    VORN_FAKE_CHANGE();
    if (!state_.queues || !find_in(*state_.queues, [&](const printing::PrintQueue& q) { return q.name == queue; })) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    // Sets the flag on the named queue and clears it on every other. With queues a (default) and
    // b, set_default("b") leaves only b marked.
    for (auto& q : *state_.queues) {
        q.is_default = q.name == queue;
    }
    return {};
}

Status FakePrinting::set_enabled(std::string_view queue, bool enabled)
{
    VORN_FAKE_CHANGE();
    auto* q = state_.queues ? find_in(*state_.queues, [&](const printing::PrintQueue& p) { return p.name == queue; })
                            : nullptr;
    if (q == nullptr) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    q->state = enabled ? printing::QueueState::Ready : printing::QueueState::Paused;
    return {};
}

Status FakePrinting::remove_queue(std::string_view queue)
{
    VORN_FAKE_CHANGE();
    // erase_if returns the count removed; zero means no queue had the name, and every queue of
    // that name goes at once.
    if (!state_.queues ||
        std::erase_if(*state_.queues, [&](const printing::PrintQueue& q) { return q.name == queue; }) == 0) {
        return std::unexpected(fmt::format("printer {} does not exist", queue));
    }
    return {};
}

Status FakePrinting::cancel_job(std::string_view id)
{
    VORN_FAKE_CHANGE();
    auto* job = state_.jobs ? find_in(*state_.jobs, [&](const printing::PrintJob& j) { return j.id == id; }) : nullptr;
    if (job == nullptr) {
        return std::unexpected(fmt::format("print job {} does not exist", id));
    }
    job->state = printing::JobState::Canceled;
    return {};
}

Status FakePrinting::retry_job(std::string_view id)
{
    VORN_FAKE_CHANGE();
    auto* job = state_.jobs ? find_in(*state_.jobs, [&](const printing::PrintJob& j) { return j.id == id; }) : nullptr;
    if (job == nullptr) {
        return std::unexpected(fmt::format("print job {} does not exist", id));
    }
    job->state = printing::JobState::Waiting;
    return {};
}

Result<std::string> FakePrinting::add_driverless(std::string_view /*uri*/, std::string_view name)
{
    // Fails on every call without looking at the state or at change_failure.
    return std::unexpected(fmt::format("printer {} cannot be added here", name));
}

#undef VORN_FAKE_CHANGE

}  // namespace system_ops::testing
