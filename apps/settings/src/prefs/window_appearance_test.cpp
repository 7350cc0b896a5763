#include "prefs/window_appearance.hpp"

#include "prefs/test_support.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace settings::prefs {
namespace {

// The program starts the first read before the launch changes its environment: the read takes the file named when
// it started, and the window takes that read's answer. (First in this file: it needs the appearance not yet known.)
TEST(WindowAppearance, TheFirstReadStartedEarlyGivesTheFileNamedWhenItStarted)
{
    const testing::TempDir first("vorn-prefs");
    testing::write_file(first.path() / "vorn" / "settings.json",
                        R"({"appearance": {"theme": "Dark", "text_scale": 1.25}})");
    {
        const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", first.path().string()}});
        start_reading_window_appearance();
        start_reading_window_appearance();  // one read at a time
    }
    const testing::ConfigHome elsewhere;  // the environment changed meanwhile
    testing::write_file(elsewhere.settings_file(), R"({"appearance": {"theme": "Light"}})");

    const AppearancePrefs shown = window_appearance();
    EXPECT_EQ(shown.theme, "Dark");
    EXPECT_EQ(shown.text_scale, 1.25);
    EXPECT_EQ(window_appearance().theme, "Dark") << "read once";
    set_window_appearance({});
}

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
