// The program's end waits for the changes the user made by their own limits, not by a fixed time: a change held behind
// an operation that is still being made is made once that operation has ended, however long the end has waited by
// then; one that fails is named in the log. Run headless as the launcher runs the window, with the time service in
// memory (its zone change waits at a gate).
#include "launch/launch.hpp"

#include "app/gated_time.hpp"
#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "page_workers/unsaved.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/time_date/time_date_model.hpp"
#include "system_ops/current.hpp"
#include "test_buses/patience.hpp"
#include "vorn_log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace settings::launch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ProgramEndTest : public ::testing::Test {
protected:
    void SetUp() override { vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log)); }
    void TearDown() override
    {
        time->zone_gate.open();
        page_workers::join_all();
        vorn_log::set_sink(nullptr);
    }

    // The launcher's configuration; the end waits for a change held behind another no longer than that other one
    // runs (no grace of its own), and says whether it gave up.
    vorn_ui::launch::LaunchConfig config()
    {
        vorn_ui::launch::LaunchConfig config = launch_config();
        config.changes_pending = [](vorn_ui::Instant began) { return page_workers::end_bound(began, 0ms); };
        config.changes_given_up = [this] {
            name_changes_given_up();
            given_up = true;
        };
        config.window_gone = [this](vorn_ui::Widget& root) {
            launch::window_gone(root);
            ending = true;
        };
        return config;
    }

    // Steps the loop, its clock going with real time, until `done` holds (at most test_buses::patience).
    static bool steps_until(vorn_ui::launch::Runtime& runtime, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime.advance(std::chrono::steady_clock::now() - runtime.now());
            (void)runtime.step();
            if (done()) {
                return true;
            }
            (void)runtime.wait(20ms);
        }
        return false;
    }
    // Whether the switch with this control id shows `on`.
    static bool toggle_shows(vorn_ui::launch::Runtime& runtime, std::string_view id, bool on)
    {
        const auto node = panes::testing::node_with_id(runtime.window().accessibility_json(), id);
        return node && (*node)["value"] == (on ? "on" : "off");
    }

    // Opens Time & Date, chooses the zone above UTC (its change waits at the gate), then switches automatic time off:
    // the application holds that change behind the zone's.
    void switch_automatic_time_off_behind_a_zone_change(vorn_ui::launch::Runtime& runtime)
    {
        (void)runtime.step();
        auto& settings = dynamic_cast<app::SettingsApp&>(runtime.root());
        settings.select_section(Section::TimeDate);
        ASSERT_TRUE(
            steps_until(runtime, [&] { return toggle_shows(runtime, panes::time_date::text::kAutoToggleId, true); }));
        vorn_ui::HeadlessWindow& window = runtime.window();
        ASSERT_TRUE(panes::testing::focus_control(window, panes::time_date::text::kZoneDropdownId));
        window.key(vorn_ui::Key::Space);
        window.key(vorn_ui::Key::Up);
        window.key(vorn_ui::Key::Enter);
        ASSERT_TRUE(steps_until(runtime, [&] { return time->zone_gate.arrived(); }));
        ASSERT_TRUE(panes::testing::focus_control(window, panes::time_date::text::kAutoToggleId));
        window.key(vorn_ui::Key::Space);
        ASSERT_TRUE(steps_until(runtime, [&] { return !settings.held_changes().get().waiting.empty(); }));
    }

    const app::testing::PrivateHome home;
    std::shared_ptr<app::testing::GatedTime> time = std::make_shared<app::testing::GatedTime>();
    const system_ops::ScopedCurrent<system_ops::time::TimeService> current{time};
    std::ostringstream log;
    std::atomic<bool> ending{false};
    bool given_up = false;
};

// The window closes while automatic time waits for the zone change: the zone change goes on after the end began (the
// end has already waited for it), and the switch's change is made after it, before the program ends.
TEST_F(ProgramEndTest, AChangeHeldBehindAnotherIsMadeOnceThatOneHasEndedHoweverLongTheEndWaited)
{
    {
        vorn_ui::launch::Runtime runtime(config());
        ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_behind_a_zone_change(runtime));
        // The zone change ends only once the end has begun waiting.
        runtime.before_sleep = [this] {
            if (ending) {
                time->zone_gate.open();
            }
        };
    }  // the end
    EXPECT_FALSE(given_up) << log.str();
    EXPECT_THAT(time->fake.state().timezones_set, ElementsAre("Europe/Berlin"));
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false));
    EXPECT_EQ(page_workers::unsaved_changes(), 0U);
}

// The same with the time service refusing the switch's change: the end is over once the change has failed, and the log
// names it.
TEST_F(ProgramEndTest, AChangeThatCannotBeMadeIsNamedInTheLog)
{
    time->fake.change([](auto& state) { state.set_ntp_answer = std::unexpected(std::string("timedated is gone")); });
    {
        vorn_ui::launch::Runtime runtime(config());
        ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_behind_a_zone_change(runtime));
        runtime.before_sleep = [this] {
            if (ending) {
                time->zone_gate.open();
            }
        };
    }
    EXPECT_FALSE(given_up) << log.str();
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false)) << "asked for, and refused";
    EXPECT_THAT(log.str(), HasSubstr("a change was not made before the program ended"));
    EXPECT_THAT(log.str(), HasSubstr("timedated is gone"));
    EXPECT_EQ(page_workers::unsaved_changes(), 0U);
}

}  // namespace
}  // namespace settings::launch
