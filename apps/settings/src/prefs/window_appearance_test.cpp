#include "prefs/window_appearance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace settings::prefs {
namespace {

// A save may end on a page's worker after its page has closed: the window hears of it wherever it was set.
TEST(WindowAppearance, AChangeFromAnyThreadMovesTheVersionAndTellsTheObserverUntilItStops)
{
    std::atomic<int> told{0};
    const std::uint64_t observation = observe_window_appearance([&told] { ++told; });
    const std::uint64_t before = window_appearance_version();

    AppearancePrefs light;
    light.theme = "Light";
    std::thread([&light] { set_window_appearance(light); }).join();
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(window_appearance_version(), before + 1);
    EXPECT_EQ(window_appearance().theme, "Light");

    // A later observer takes the place of this one; stopping the earlier one leaves it in place.
    std::atomic<int> told_later{0};
    const std::uint64_t later = observe_window_appearance([&told_later] { ++told_later; });
    stop_observing_window_appearance(observation);
    set_window_appearance({});
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(told_later.load(), 1);

    stop_observing_window_appearance(later);
    set_window_appearance({});
    EXPECT_EQ(told_later.load(), 1);
    EXPECT_EQ(window_appearance_version(), before + 3);
}

}  // namespace
}  // namespace settings::prefs
