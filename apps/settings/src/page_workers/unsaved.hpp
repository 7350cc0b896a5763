#pragma once
// The changes the user made that are not saved or carried out yet, counted for the program's end and for the page
// that made them.
//
// The program's end: the window goes at once, and the loop goes on (drawing nothing) while any change is counted, so
// that a change made just before the window closed or a signal came still lands (vorn_ui::launch::LaunchConfig::
// changes_pending), a switch of the machine's as much as a setting. Each change ends by its own limit (its tool's
// time limit, the settings file's lock wait, the runner's deadline for its kind): end_bound() is the latest of those,
// and a change that only waits behind another one (a save behind a save, a change held for the runner) has none of its
// own and waits as long as what it waits for. What fails while the program ends, and what is still counted when the
// end gives up, is named in the log.
//
// The page: a change counted while a page's code runs on the window's thread inside a PageWorkScope is also that
// page's work (PageWork), so that a page the user leaves is kept until its own changes have ended (its queue, the save
// behind a save, the tool it runs), and a change of it that fails meanwhile keeps it until the user comes back to read
// why. The application sets the scope around everything it asks of a page; a page never names its work itself.
//
// A page's PendingSave holds a mark while a change waits behind the save in flight, and the save's worker one while
// the save runs (the page may be gone by then):
//
//   auto mark = std::make_shared<page_workers::UnsavedChange>("the accessibility settings", save_limit);
//   start_worker([mark, ...] { auto answer = save(); answer ? mark->end() : mark->fail(answer.error()); ... });
//   ... page_workers::unsaved_changes() counts it until then.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::page_workers {

// How long a change of the machine a page hands to its worker may take, when its call names no limit of its own: the
// command runner's default time limit for its tool, and time to read what the tool answered.
inline constexpr std::chrono::milliseconds default_change_limit{std::chrono::seconds(30)};

// What a page has under way of its own: the changes counted while its code ran (see above) that have not ended, and
// whether one of them failed since the page last asked.
class PageWork {
public:
    // `page`: the page's name, which the log gives with its changes' names.
    explicit PageWork(std::string page = {}) : page_(std::move(page)) {}
    [[nodiscard]] const std::string& page() const { return page_; }
    // Whether a change of the page has not ended yet.
    [[nodiscard]] bool busy() const { return open_.load() > 0; }
    // Whether a change of the page failed since the last call (then forgotten).
    [[nodiscard]] bool take_failure() { return failed_.exchange(false); }

private:
    friend class UnsavedChange;
    std::string page_;
    std::atomic<std::size_t> open_{0};
    std::atomic<bool> failed_{false};
};

// While it lives, the changes counted on this thread are also the work of `work`'s page (none: of no page). Scopes
// nest; the innermost holds.
class PageWorkScope {
public:
    explicit PageWorkScope(std::shared_ptr<PageWork> work);
    ~PageWorkScope();
    PageWorkScope(const PageWorkScope&) = delete;
    PageWorkScope& operator=(const PageWorkScope&) = delete;

private:
    std::shared_ptr<PageWork> previous_;
};

class UnsavedChange {
public:
    using Clock = std::chrono::steady_clock;

    // Counted from now until end(), fail() or until it goes: `what` names it in the log, and it ends by itself within
    // `limit`.
    UnsavedChange() : UnsavedChange("a change") {}
    explicit UnsavedChange(std::string what, std::chrono::milliseconds limit = default_change_limit);
    // A change that waits behind another one (which has its limit) and has no limit of its own until it starts.
    [[nodiscard]] static UnsavedChange waiting(std::string what);
    UnsavedChange(UnsavedChange&& other) noexcept = default;
    UnsavedChange& operator=(UnsavedChange&& other) noexcept;
    UnsavedChange(const UnsavedChange&) = delete;
    UnsavedChange& operator=(const UnsavedChange&) = delete;
    ~UnsavedChange();

    // A change that waited behind another starts now: it ends by itself within `limit` from here.
    void started(std::chrono::milliseconds limit);
    // Whether it is still counted.
    [[nodiscard]] bool counted() const { return entry_ != nullptr; }
    // No longer counted: made, or ended without a word of failure (a save that ended, whatever it answered). Later
    // calls do nothing.
    void end();
    // No longer counted: it was not made, `why`. Its page hears of it (PageWork::take_failure), and the log names it
    // while the program ends.
    void fail(std::string_view why);
    // end() when `outcome` holds a value, else fail() with its error.
    template <class T, class E>
    void end_by(const std::expected<T, E>& outcome)
    {
        if (outcome) {
            end();
        } else {
            fail(outcome.error());
        }
    }

    struct Entry;

private:
    UnsavedChange(std::string what, std::optional<std::chrono::milliseconds> limit);
    std::shared_ptr<Entry> entry_;
};

// A change of the machine the page has taken (a switch flipped, a level moved, a network joined) and hands to a
// worker: counted from now until the call that carries it out has returned and the worker ends it, or until the
// work goes unrun. The program's end carries it out first, as it does a save:
//
//   post([change = page_workers::change_taken("Wi-Fi switched off"), ...] {
//       auto done = dispatcher->set_wifi(false);
//       done ? change->end() : change->fail(done.error());
//       ...                                       // reading the result back is no longer waited for
//   });
[[nodiscard]] std::shared_ptr<UnsavedChange> change_taken(std::string what = "a change",
                                                          std::chrono::milliseconds limit = default_change_limit);

// A change of the machine the page hands to a worker that runs its work one piece after another: counted from now,
// waiting for its turn; the work calls started() with its limit when its turn has come.
[[nodiscard]] std::shared_ptr<UnsavedChange> change_queued(std::string what);

// How many changes are counted now.
[[nodiscard]] std::size_t unsaved_changes();

// The program ends: from now on a change that fails is named in the log.
void program_ending();
// Until when the program's end, which began at `end_began`, waits for the changes counted now: the latest end of
// their own limits, and at least `grace` after the end began (for changes that wait behind another); none when no
// change is counted.
[[nodiscard]] std::optional<UnsavedChange::Clock::time_point> end_bound(UnsavedChange::Clock::time_point end_began,
                                                                        std::chrono::milliseconds grace);
// What is still counted, by name, oldest first.
[[nodiscard]] std::vector<std::string> unmade_changes();

}  // namespace settings::page_workers
