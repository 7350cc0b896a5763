// A control's change made while another device-local change runs, in the application window as its loop runs it:
// the runner takes one change at a time, so the application holds the later one and carries it out once the first
// has ended, with the last value the user left its control at; the control shows that value all the while.
#include "app/page_window_fixture.hpp"

#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/time_date/time_date_model.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "system_ops/display.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_time.hpp"
#include "system_ops/time.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace settings::app {
namespace {

using ::testing::ElementsAre;

// A gate a worker waits at until the test opens it; the test sees when the worker has come to it.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] bool arrived() const
    {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// The time service in memory, whose zone change waits at a gate.
class GatedTime final : public system_ops::time::TimeService {
public:
    Gate zone_gate;
    system_ops::testing::FakeTime fake;

    system_ops::Result<std::vector<std::string>> list_timezones() override { return fake.list_timezones(); }
    system_ops::Status set_timezone(std::string_view zone) override
    {
        zone_gate.wait();
        return fake.set_timezone(zone);
    }
    system_ops::Status set_ntp(bool enabled) override { return fake.set_ntp(enabled); }
    system_ops::Result<bool> get_ntp() override { return fake.get_ntp(); }
    system_ops::Result<system_ops::time::TimeSyncStatus> get_time_sync_status() override
    {
        return fake.get_time_sync_status();
    }
    system_ops::Result<std::string> now_clock(bool h24) override { return fake.now_clock(h24); }
    system_ops::Result<std::string> now_date() override { return fake.now_date(); }
};

// The panel's brightness in memory, whose first change waits at a gate.
class GatedDisplay final : public system_ops::display::DisplayService {
public:
    Gate first_change;

    system_ops::Result<float> get_brightness() override
    {
        const std::lock_guard lock(mutex_);
        return level_;
    }
    bool has_ambient_light_sensor() override { return false; }
    system_ops::Status set_brightness(float percent) override
    {
        if (std::unique_lock lock(mutex_); percents_.empty()) {
            percents_.push_back(percent);
            lock.unlock();
            first_change.wait();
            lock.lock();
            level_ = percent / 100.0F;
            return {};
        }
        const std::lock_guard lock(mutex_);
        percents_.push_back(percent);
        level_ = percent / 100.0F;
        return {};
    }
    [[nodiscard]] std::vector<float> percents() const
    {
        const std::lock_guard lock(mutex_);
        return percents_;
    }

private:
    mutable std::mutex mutex_;
    float level_ = 0.5F;
    std::vector<float> percents_;
};

class HeldChangeTest : public testing::PageWindowTest {
protected:
    // Whether the open Time & Date page has read automatic time as `on`.
    [[nodiscard]] bool time_page_read_automatic(bool on) const
    {
        const auto* page = dynamic_cast<const panes::time_date::TimeDatePane*>(
            testing::find_widget(window->root(), [](const auto& w) { return w.widget_name() == "TimeDatePane"; }));
        return page != nullptr && page->model().auto_time() == on;
    }
    [[nodiscard]] bool toggle_shows(std::string_view id, bool on) const
    {
        const auto node = control(id);
        return node && (*node)["value"] == (on ? "on" : "off");
    }
};

// The Time & Date page over a time service whose zone change waits at a gate.
class HeldTimeChangeTest : public HeldChangeTest {
protected:
    // Opens the page, chooses another zone (its change waits at the gate) and then switches automatic time off with
    // the keyboard.
    void switch_automatic_time_off_while_a_zone_change_runs()
    {
        click_into_page("Time & Date", Section::TimeDate);
        start_loop(true);
        ASSERT_TRUE(frames_until([&] { return toggle_shows(panes::time_date::text::kAutoToggleId, true); }))
            << ::testing::PrintToString(lines());
        ASSERT_TRUE(panes::testing::focus_control(*window, panes::time_date::text::kZoneDropdownId));
        // UTC is the last zone of the list: the one above it.
        window->key(vorn_ui::Key::Space);
        window->key(vorn_ui::Key::Up);
        window->key(vorn_ui::Key::Enter);
        ASSERT_TRUE(frames_until([&] { return time->zone_gate.arrived(); }));
        ASSERT_TRUE(panes::testing::focus_control(*window, panes::time_date::text::kAutoToggleId));
        window->key(vorn_ui::Key::Space);
    }

    std::shared_ptr<GatedTime> time = std::make_shared<GatedTime>();
    system_ops::ScopedCurrent<system_ops::time::TimeService> current{time};
};

// The runner applies time changes itself: automatic time switched off while a zone change waits is made once the
// zone change has ended, and its switch stays off meanwhile.
TEST_F(HeldTimeChangeTest, AutomaticTimeSwitchedOffWhileAZoneChangeRunsIsMadeAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_while_a_zone_change_runs());
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(frames_until([] { return true; }));
        EXPECT_TRUE(toggle_shows(panes::time_date::text::kAutoToggleId, false)) << "pass " << pass;
    }
    EXPECT_TRUE(time->fake.state().ntp_set.empty()) << "the zone change still runs";

    // The zone change ends and the page reads the machine again: the switch stays as the user left it until its own
    // change has been made and read back.
    time->zone_gate.open();
    bool shown_on = false;
    ASSERT_TRUE(frames_until([&] {
        shown_on = shown_on || toggle_shows(panes::time_date::text::kAutoToggleId, true);
        return loop->pending_operations().empty() && time_page_read_automatic(false);
    }));
    EXPECT_FALSE(shown_on);
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false));
    EXPECT_THAT(time->fake.state().timezones_set, ElementsAre("Europe/Berlin"));
    EXPECT_TRUE(toggle_shows(panes::time_date::text::kAutoToggleId, false));
    EXPECT_EQ(settings->selected(), Section::TimeDate);
}

// A held change the runner makes itself is still made once the user has gone to another page, and the window stays
// where the user went.
TEST_F(HeldTimeChangeTest, AHeldTimeChangeIsMadeAfterThePageIsLeftWithoutComingBackToIt)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_while_a_zone_change_runs());
    ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));

    const auto appearance = window->find_text_bounds("Appearance");
    ASSERT_TRUE(appearance);
    window->click(appearance->x0 + 2, (appearance->y0 + appearance->y1) / 2);
    ASSERT_EQ(settings->selected(), Section::Appearance);

    time->zone_gate.open();
    ASSERT_TRUE(
        frames_until([&] { return !time->fake.state().ntp_set.empty() && loop->pending_operations().empty(); }));
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false));
    EXPECT_EQ(settings->selected(), Section::Appearance);
}

// The page hands its brightness to a worker: steps of the slider made while the first one is being applied are made
// after it, as one change to the level the user left the slider at.
TEST_F(HeldChangeTest, DisplaysBrightnessStepsMadeWhileTheFirstIsAppliedEndAtTheLastLevel)
{
    const auto display = std::make_shared<GatedDisplay>();
    const system_ops::ScopedCurrent<system_ops::display::DisplayService> current(display);
    click_into_page("Displays", Section::Displays, {1280, 900},
                    {.dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
                         system_ops::testing::FakeDispatcher::Targets{.display = display})});
    start_loop(true);
    constexpr std::string_view slider = "display.brightness";
    ASSERT_TRUE(frames_until([&] { return has_line("slider Brightness = 50%"); })) << ::testing::PrintToString(lines());

    ASSERT_TRUE(panes::testing::focus_control(*window, slider));
    window->key(vorn_ui::Key::Right);
    ASSERT_TRUE(frames_until([&] { return display->first_change.arrived(); }));
    const float first = display->percents().front();
    for (int step = 0; step < 3; ++step) {
        window->key(vorn_ui::Key::Right);
        ASSERT_TRUE(frames_until([] { return true; }));
    }
    const auto* knob = panes::testing::find_control<vorn_ui::Slider>(window->root(), slider);
    ASSERT_NE(knob, nullptr);
    const double last = knob->value();
    EXPECT_NEAR(last * 100.0, first + 3.0, 1e-3) << "the slider shows every step the user made";

    display->first_change.open();
    double lowest = last;
    ASSERT_TRUE(frames_until([&] {
        if (const auto* now = panes::testing::find_control<vorn_ui::Slider>(window->root(), slider)) {
            lowest = std::min(lowest, now->value());
        }
        return display->percents().size() == 2 && loop->pending_operations().empty();
    })) << ::testing::PrintToString(display->percents());
    EXPECT_NEAR(display->percents().back(), last * 100.0, 1e-3);
    EXPECT_DOUBLE_EQ(lowest, last) << "the slider never went back to a level the user had left";
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }
}

}  // namespace
}  // namespace settings::app
