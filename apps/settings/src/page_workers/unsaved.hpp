#pragma once
// The changes the user made that are not saved or carried out yet, counted for the program's end: the window's loop
// goes on (drawing nothing) while any is, for a short bound, so that a change made just before the window closed or
// a signal came still lands (vorn_ui::launch::LaunchConfig::saves_in_flight), a switch of the machine's as much as a
// setting.
//
// A page's PendingSave holds a mark while a change waits behind the save in flight, and the save's worker one while
// the save runs (the page may be gone by then):
//
//   auto mark = std::make_shared<page_workers::UnsavedChange>();
//   start_worker([mark, ...] { auto answer = save(); mark->end(); return answer; });
//   ... page_workers::unsaved_changes() counts it until then.

#include <atomic>
#include <cstddef>
#include <memory>

namespace settings::page_workers {

class UnsavedChange {
public:
    // Counted from now until end() or until it goes.
    UnsavedChange();
    UnsavedChange(UnsavedChange&& other) noexcept;
    UnsavedChange& operator=(UnsavedChange&& other) noexcept;
    UnsavedChange(const UnsavedChange&) = delete;
    UnsavedChange& operator=(const UnsavedChange&) = delete;
    ~UnsavedChange();

    // No longer counted (the save has ended, whatever it answered). Later calls do nothing.
    void end();

private:
    std::atomic<bool> counted_{true};
};

// A change of the machine the page has taken (a switch flipped, a level moved, a network joined) and hands to a
// worker: counted from now until the call that carries it out has returned and the worker ends it, or until the
// work goes unrun. The program's end carries it out first, as it does a save:
//
//   post([change = page_workers::change_taken(), ...] {
//       auto done = dispatcher->set_wifi(false);
//       change->end();
//       ...                                       // reading the result back is no longer waited for
//   });
[[nodiscard]] std::shared_ptr<UnsavedChange> change_taken();

// How many changes are counted now.
[[nodiscard]] std::size_t unsaved_changes();

}  // namespace settings::page_workers
