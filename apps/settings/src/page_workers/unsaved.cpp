/*
 * Keeps a process-wide record of the changes not yet made. Each UnsavedChange owns a heap Entry
 * that is linked into the ledger's list under its mutex and counted in an atomic, and also in the
 * PageWork of the PageWorkScope set on the constructing thread, if any. end() and fail() both take
 * the Entry out by swapping the pointer to null, so whichever comes first uncounts it and later
 * calls do nothing. end_bound() and unmade_changes() read the list under the same mutex that
 * started() takes, so they never see a limit half set.
 */
#include "page_workers/unsaved.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

namespace settings::page_workers {

struct UnsavedChange::Entry {
    std::string what;
    Clock::time_point counted_since;
    // With counted_since, this gives the time by which the change ends by itself, which
    // end_bound() reads.
    std::optional<std::chrono::milliseconds> limit;  // none: it waits behind another change
    std::shared_ptr<PageWork> page;
    // The entry's own position in the ledger's list, so uncount() erases it without a search.
    std::list<Entry*>::iterator place;
};

namespace {

// The changes counted now, oldest first. Their number is kept apart, for the loop's cheap question.
struct Ledger {
    std::mutex mutex;
    std::list<UnsavedChange::Entry*> open;
};

Ledger& ledger()
{
    static Ledger* const ledger = new Ledger();  // outlives every change, also those ended by static destructors
    return *ledger;
}

std::atomic<std::size_t> unsaved_count{0};
// Set only by program_ending(); before that, fail() writes nothing to the log.
std::atomic<bool> ending{false};

// Each thread's current page, swapped in and out by PageWorkScope; a change built on the thread
// copies it into its Entry.
thread_local std::shared_ptr<PageWork> current_page_work;

// A change's name in the log, made safe (it may carry a name the machine gave, such as a device's): with its page's,
// when it is a page's.
std::string logged_name(const UnsavedChange::Entry& entry)
{
    // A change of no page, or of a page with an empty name, is logged by its own name alone.
    if (!entry.page || entry.page->page().empty()) {
        return cmd_runner::error_line(entry.what);
    }
    return cmd_runner::error_line(entry.page->page() + ": " + entry.what);
}

void uncount(UnsavedChange::Entry& entry)
{
    {
        Ledger& changes = ledger();
        const std::lock_guard lock(changes.mutex);
        changes.open.erase(entry.place);
    }
    // The count falls only after the entry has left the list, and the constructor raises it before
    // inserting, so unsaved_changes() is never below the list's length.
    unsaved_count.fetch_sub(1);
}

}  // namespace

// std::exchange installs `work` and keeps the page it replaced, which the destructor puts back, so
// nested scopes unwind innermost first.
PageWorkScope::PageWorkScope(std::shared_ptr<PageWork> work)
    : previous_(std::exchange(current_page_work, std::move(work)))
{}

PageWorkScope::~PageWorkScope() { current_page_work = std::move(previous_); }

UnsavedChange::UnsavedChange(std::string what, std::chrono::milliseconds limit)
    : UnsavedChange(std::move(what), std::optional(limit))
{}

UnsavedChange::UnsavedChange(std::string what, std::optional<std::chrono::milliseconds> limit)
    : entry_(std::make_shared<Entry>(
          Entry{.what = std::move(what), .counted_since = Clock::now(), .limit = limit, .page = current_page_work}))
{
    if (entry_->page) {
        entry_->page->open_.fetch_add(1);
    }
    unsaved_count.fetch_add(1);
    Ledger& changes = ledger();
    const std::lock_guard lock(changes.mutex);
    // Appending keeps the list oldest first, which unmade_changes() relies on; the iterator is
    // stored for uncount().
    entry_->place = changes.open.insert(changes.open.end(), entry_.get());
}

// A limit of nullopt leaves the change out of the maximum in end_bound(), which then holds only
// the grace for it.
UnsavedChange UnsavedChange::waiting(std::string what) { return UnsavedChange(std::move(what), std::nullopt); }

UnsavedChange& UnsavedChange::operator=(UnsavedChange&& other) noexcept
{
    if (this != &other) {
        // The change this object held ends before it takes the other's, so a reassigned change is
        // not left counted.
        end();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

UnsavedChange::~UnsavedChange() { end(); }

void UnsavedChange::started(std::chrono::milliseconds limit)
{
    if (!entry_) {
        return;
    }
    Ledger& changes = ledger();
    const std::lock_guard lock(changes.mutex);
    // Example: started(1h) at time t makes this change's own end t + 1h, even if it was counted
    // long before.
    entry_->counted_since = Clock::now();
    entry_->limit = limit;
}

void UnsavedChange::end()
{
    const std::shared_ptr<Entry> entry = std::exchange(entry_, nullptr);
    if (!entry) {
        return;
    }
    uncount(*entry);
    if (entry->page) {
        entry->page->open_.fetch_sub(1);
    }
}

void UnsavedChange::fail(std::string_view why)
{
    const std::shared_ptr<Entry> entry = std::exchange(entry_, nullptr);
    if (!entry) {
        return;
    }
    uncount(*entry);
    if (ending.load()) {
        VORN_WARN("settings_end", "a change was not made before the program ended: {}: {}", logged_name(*entry),
                  cmd_runner::error_line(why));
    }
    if (entry->page) {
        // Said before the change stops counting, so that whoever sees the page idle also sees the failure.
        entry->page->failed_.store(true);
        entry->page->open_.fetch_sub(1);
    }
}

std::shared_ptr<UnsavedChange> change_taken(std::string what, std::chrono::milliseconds limit)
{
    return std::make_shared<UnsavedChange>(std::move(what), limit);
}

std::shared_ptr<UnsavedChange> change_queued(std::string what)
{
    // The temporary's entry pointer moves into the shared object, so its destructor finds entry_
    // null and uncounts nothing.
    return std::make_shared<UnsavedChange>(UnsavedChange::waiting(std::move(what)));
}

std::size_t unsaved_changes() { return unsaved_count.load(); }

void program_ending() { ending.store(true); }

std::optional<UnsavedChange::Clock::time_point> end_bound(UnsavedChange::Clock::time_point end_began,
                                                          std::chrono::milliseconds grace)
{
    Ledger& changes = ledger();
    const std::lock_guard lock(changes.mutex);
    if (changes.open.empty()) {
        return std::nullopt;
    }
    // Example: the end begins at T with a grace of 2s, and one change counted at T-1s with a 30s
    // limit and one waiting change are open: the bound is max(T+2s, T+29s) = T+29s.
    UnsavedChange::Clock::time_point bound = end_began + grace;
    for (const UnsavedChange::Entry* entry : changes.open) {
        if (entry->limit) {
            bound = std::max(bound, entry->counted_since + *entry->limit);
        }
    }
    return bound;
}

std::vector<std::string> unmade_changes()
{
    Ledger& changes = ledger();
    const std::lock_guard lock(changes.mutex);
    std::vector<std::string> names;
    names.reserve(changes.open.size());
    for (const UnsavedChange::Entry* entry : changes.open) {
        names.push_back(logged_name(*entry));
    }
    return names;
}

}  // namespace settings::page_workers
