#pragma once
// The appearance the whole window is drawn with: read from the settings file on first use, then as it was last
// saved (by the Appearance or Accessibility page, or by a set-setting action while neither is open). Any thread.

#include "prefs/records.hpp"

#include <cstdint>
#include <functional>

namespace settings::prefs {

[[nodiscard]] AppearancePrefs window_appearance();
// Starts the first read of window_appearance() on a thread of its own, so that it overlaps the program's other
// start-up work (the display's and the fonts' set-up); window_appearance() then waits for its answer. Where the
// settings file is is worked out first, on the calling thread: the read itself looks at no environment variable,
// which the launch changes meanwhile. Does nothing once the appearance is known or being read.
void start_reading_window_appearance();
// Sets the appearance and tells the observer (a save usually ends on a page's worker, maybe after its page closed).
void set_window_appearance(const AppearancePrefs& prefs);
// Moves on each set_window_appearance(): the window compares it with the one it was last drawn with.
[[nodiscard]] std::uint64_t window_appearance_version();
// `observer` is called on the setting thread after each change (the application wakes its loop with it) until
// the answer is given to stop_observing_window_appearance(); a later observer takes the place of an earlier one.
[[nodiscard]] std::uint64_t observe_window_appearance(std::function<void()> observer);
void stop_observing_window_appearance(std::uint64_t observation);

}  // namespace settings::prefs
