// A control's change made while another device-local change runs, in the application window as its loop runs it:
// the runner takes one change at a time, so the application holds the later one and carries it out once the first
// has ended, with the last value the user left its control at; the control shows that value all the while, and says
// that it waits. The change is made also when the user has left its page, and what became of it is on that page when
// the user comes back; a change ends by the runner's limits, not the loop's, and one cut off is said.
#include "app/page_window_fixture.hpp"
#include "app/gated_time.hpp"

#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/time_date/time_date_model.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "system_ops/display.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_time.hpp"
#include "system_ops/time.hpp"
#include "vorn_ui/widgets.hpp"
#include "actions/payloads/system.hpp"
#include "operations/runner.hpp"
#include "panes/preference_pane/pane_base.hpp"
#include "test_buses/gate.hpp"
#include "test_buses/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <memory>
#include <mutex>

namespace settings::app {
namespace {

using ::testing::ElementsAre;

using test_buses::Gate;
using testing::GatedTime;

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
    // Whether the open Time & Date page has read the zone in force as `zone`.
    [[nodiscard]] bool time_page_read_zone(std::string_view zone) const
    {
        const auto* page = dynamic_cast<const panes::time_date::TimeDatePane*>(
            testing::find_widget(window->root(), [](const auto& w) { return w.widget_name() == "TimeDatePane"; }));
        return page != nullptr && page->model().current_zone() == zone;
    }
    // Goes to Appearance through its row in the sidebar.
    void leave_for_appearance()
    {
        const auto appearance = window->find_text_bounds("Appearance");
        ASSERT_TRUE(appearance);
        window->click(appearance->x0 + 2, (appearance->y0 + appearance->y1) / 2);
        ASSERT_EQ(settings->selected(), Section::Appearance);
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
    // Opens the page and chooses Europe/Berlin, the zone above UTC, with the keyboard: its change waits at the gate.
    void choose_another_zone()
    {
        click_into_page("Time & Date", Section::TimeDate);
        start_loop(true);
        ASSERT_TRUE(frames_until([&] { return toggle_shows(panes::time_date::text::kAutoToggleId, true); }))
            << ::testing::PrintToString(lines());
        ASSERT_TRUE(panes::testing::focus_control(*window, panes::time_date::text::kZoneDropdownId));
        window->key(vorn_ui::Key::Space);
        window->key(vorn_ui::Key::Up);
        window->key(vorn_ui::Key::Enter);
        ASSERT_TRUE(frames_until([&] { return time->zone_gate.arrived(); }));
    }
    // The same, then switches automatic time off with the keyboard.
    void switch_automatic_time_off_while_a_zone_change_runs()
    {
        ASSERT_NO_FATAL_FAILURE(choose_another_zone());
        ASSERT_TRUE(panes::testing::focus_control(*window, panes::time_date::text::kAutoToggleId));
        window->key(vorn_ui::Key::Space);
    }
    [[nodiscard]] bool zone_shows(std::string_view zone) const
    {
        return has_line("combo_box Time zone = " + std::string(zone));
    }

    // A test that stops early lets the zone change go, so that the page's end does not wait for it.
    void TearDown() override
    {
        time->zone_gate.open();
        time->ntp_gate.open();
        time->read_gate.open();
        HeldChangeTest::TearDown();
    }

    std::shared_ptr<GatedTime> time = std::make_shared<GatedTime>();
    std::optional<system_ops::ScopedCurrent<system_ops::time::TimeService>> current{std::in_place, time};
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

// The page's reading of the machine that lands while the switch's own change is being made predates that change: once
// the change has ended, the switch goes on showing what the user left it at until the reading after it is in, and
// never the value from before.
TEST_F(HeldTimeChangeTest, AReadingFromBeforeTheSwitchsChangeIsNotShownOnceItHasEnded)
{
    time->gate_ntp = true;
    ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_while_a_zone_change_runs());
    bool shown_on = false;
    const auto shows_on = [&] {
        shown_on = shown_on || toggle_shows(panes::time_date::text::kAutoToggleId, true);
        return shown_on;
    };
    // The zone change ends; the switch's change is being made, and the reading the zone change asked for lands
    // meanwhile, with automatic time still on.
    time->zone_gate.open();
    ASSERT_TRUE(frames_until([&] {
        (void)shows_on();
        return time->ntp_gate.arrived() && time_page_read_zone("Europe/Berlin") && time_page_read_automatic(true);
    }));
    // The switch's change ends before the reading it asks for can land.
    time->hold_reads = true;
    time->ntp_gate.open();
    ASSERT_TRUE(frames_until([&] {
        (void)shows_on();
        return loop->pending_operations().empty() && settings->held_changes().get().empty();
    }));
    // The passes after the change has been reported, while its reading is still out.
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(frames_until([] { return true; }));
        EXPECT_TRUE(toggle_shows(panes::time_date::text::kAutoToggleId, false)) << "pass " << pass;
    }
    time->read_gate.open();
    ASSERT_TRUE(frames_until([&] {
        (void)shows_on();
        return time_page_read_automatic(false);
    }));
    EXPECT_FALSE(shown_on);
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false));
    EXPECT_TRUE(toggle_shows(panes::time_date::text::kAutoToggleId, false));
}

// A held change the runner makes itself is still made once the user has gone to another page, and the window stays
// where the user went.
TEST_F(HeldTimeChangeTest, AHeldTimeChangeIsMadeAfterThePageIsLeftWithoutComingBackToIt)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_while_a_zone_change_runs());
    ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));
    ASSERT_NO_FATAL_FAILURE(leave_for_appearance());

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

// ---- Limits, and what becomes of a change -----------------------------------------------------------------------

// A change waiting for a password prompt may wait longer than the loop's own limit for an operation (30 s): it ends by
// the runner's limits, not the loop's, and is made once approved. Meanwhile its control keeps the zone asked for and
// says that it is being applied.
TEST_F(HeldTimeChangeTest, AZoneChangeWaitingForApprovalPastTheLoopsLimitIsMadeOnceApproved)
{
    ASSERT_NO_FATAL_FAILURE(choose_another_zone());
    ASSERT_EQ(loop->pending_operations().size(), 1U);
    loop_time_ahead = std::chrono::seconds(35);
    ASSERT_TRUE(frames_until([&] { return has_line_with(panes::preference_pane::PreferencePane::applying_note_text); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(zone_shows("Europe/Berlin"));
    EXPECT_EQ(loop->pending_operations().size(), 1U) << "not cut off at the loop's 30 s";
    EXPECT_TRUE(loop->recent_completions().empty());

    time->zone_gate.open();
    bool shown_before = false;
    ASSERT_TRUE(frames_until([&] {
        shown_before = shown_before || zone_shows("UTC");
        return loop->pending_operations().empty();
    }));
    ASSERT_EQ(loop->recent_completions().size(), 1U);
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Completed)
        << loop->recent_completions().back().message;
    EXPECT_THAT(time->fake.state().timezones_set, ElementsAre("Europe/Berlin"));
    ASSERT_TRUE(frames_until([&] {
        shown_before = shown_before || zone_shows("UTC");
        return !has_line_with(panes::preference_pane::PreferencePane::applying_note_text) &&
               time_page_read_zone("Europe/Berlin");
    }));
    EXPECT_FALSE(shown_before) << "the drop-down went back to the zone before the change";
    EXPECT_TRUE(zone_shows("Europe/Berlin"));
}

// A change cut off at its limit is not made: the page says so below the clock, and the drop-down shows the zone in
// force again instead of the one asked for.
TEST_F(HeldTimeChangeTest, AZoneChangeCutOffAtItsLimitIsSaidAndTheZoneInForceShows)
{
    ASSERT_NO_FATAL_FAILURE(choose_another_zone());
    // Past the runner's deadline for a time change, and the loop's grace after it: the loop asks it to cancel.
    loop_time_ahead = std::chrono::minutes(2) + runner_report_margin + std::chrono::seconds(1);
    ASSERT_TRUE(frames_until([&] { return loop->pending_operations().empty(); }));
    ASSERT_EQ(loop->recent_completions().size(), 1U);
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Cancelled);
    ASSERT_TRUE(frames_until([&] { return has_line("label operation cancelled") && zone_shows("UTC"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(time->fake.state().timezones_set.empty());
    time->zone_gate.open();  // the worker it called off may end now
}

// Automation's operation is not held behind a change the user made that waits for the runner, nor let ahead of it: it
// is refused, and the user's change is made.
TEST_F(HeldTimeChangeTest, AutomationIsRefusedWhileAUsersChangeWaitsForTheRunner)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_time_off_while_a_zone_change_runs());
    ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));
    const auto automation = [&](std::uint64_t n) {
        return settings->start_resource_operation_with_document(
            vorn_ui::OperationId::from_parts(0xa070, n), vorn_ui::OperationClass::Effect, actions::PowerOperation::kind,
            R"({"SetAutoSuspend":{"enabled":true}})", doc);
    };
    const std::string busy(operations::DeviceLocalRunner::busy_message);
    EXPECT_EQ(automation(1), vorn_ui::ResourceOperationStart::failed(busy)) << "while the zone change runs";

    // The zone change ends and is reported; the user's change has not started yet (no control was taken since).
    time->zone_gate.open();
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] {
        (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
        return loop->pending_operations().empty();
    }));
    ASSERT_FALSE(settings->app_operations().runner().in_flight());
    ASSERT_FALSE(settings->held_changes().get().waiting.empty());
    EXPECT_EQ(automation(2), vorn_ui::ResourceOperationStart::failed(busy)) << "while the user's change waits";
    EXPECT_FALSE(settings->app_operations().runner().in_flight());

    ASSERT_TRUE(
        frames_until([&] { return !time->fake.state().ntp_set.empty() && loop->pending_operations().empty(); }));
    EXPECT_THAT(time->fake.state().ntp_set, ElementsAre(false));
    EXPECT_EQ(settings->selected(), Section::TimeDate);
}

// A change the runner makes itself that fails once the zone change before it has ended: said beside its control, which
// shows what is in force, on its page, whether the user stayed there or left and came back.
TEST_F(HeldTimeChangeTest, AHeldChangeThatFailsIsSaidOnItsPageWhenTheUserIsThere)
{
    struct Case {
        const char* what;
        Section page;
        bool leaves;
    };
    const Case cases[] = {
        {"Time & Date, stays", Section::TimeDate, false},
        {"Time & Date, leaves and comes back", Section::TimeDate, true},
        {"Mouse & Keyboard, stays", Section::MouseKeyboard, false},
        {"Mouse & Keyboard, leaves and comes back", Section::MouseKeyboard, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time->zone_gate.open();
        close_page();
        time = std::make_shared<GatedTime>();
        current.emplace(time);
        const std::filesystem::path settings_file = home.path() / "config" / "vorn" / "settings.json";
        std::filesystem::remove_all(settings_file);
        time->fake.change(
            [](auto& state) { state.set_ntp_answer = std::unexpected("Interactive authentication required."); });
        ASSERT_NO_FATAL_FAILURE(choose_another_zone());
        std::string toggle;
        std::string failure;
        if (c.page == Section::TimeDate) {
            ASSERT_TRUE(panes::testing::focus_control(*window, panes::time_date::text::kAutoToggleId));
            window->key(vorn_ui::Key::Space);
            toggle = "toggle Set time automatically";
            failure = "Interactive authentication required.";
        } else {
            (void)settings->section_requests().publish(Section::MouseKeyboard);
            ASSERT_TRUE(frames_until([&] { return has_line_with("toggle Tap to click = on"); }))
                << ::testing::PrintToString(lines());
            // Its change cannot be written: a folder stands where the settings file goes.
            std::filesystem::create_directories(settings_file);
            ASSERT_TRUE(panes::testing::focus_control(*window, "input.tap_click"));
            window->key(vorn_ui::Key::Space);
            toggle = "toggle Tap to click";
            failure = "The change was not made: could not persist input preferences";
        }
        ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));
        ASSERT_TRUE(frames_until([&] { return has_line_with(toggle + " = off"); }));
        if (c.leaves) {
            ASSERT_NO_FATAL_FAILURE(leave_for_appearance());
        }
        time->zone_gate.open();
        ASSERT_TRUE(
            frames_until([&] { return loop->recent_completions().size() == 2 && loop->pending_operations().empty(); }));
        EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed);
        if (c.leaves) {
            EXPECT_EQ(settings->selected(), Section::Appearance);
            ASSERT_TRUE(frames_until([] { return true; }));
            EXPECT_TRUE(settings->keeps_page(c.page)) << "kept until the user comes back to hear what became of it";
            (void)settings->section_requests().publish(c.page);
        }
        ASSERT_TRUE(frames_until([&] { return has_line_with(failure) && has_line_with(toggle + " = on"); }))
            << ::testing::PrintToString(lines());
        EXPECT_FALSE(settings->keeps_page(c.page));
        std::filesystem::remove_all(settings_file);
    }
}

// ---- The Updates page, over fake tools ------------------------------------------------------------------------------

// systemctl, bootc, journalctl and fwupdmgr standing in for the real ones. The update check ("systemctl start --wait")
// waits for "check-go" in the tools' folder (and then fails with "check.err" when there is one), switching the update
// timer on ("systemctl enable --now") for "enable-go";
// "timer" there says that the timer is on. Every systemctl call is written to "calls".
class HeldUpdatesChangeTest : public HeldChangeTest {
protected:
    void SetUp() override
    {
        const std::filesystem::path bin = tools.path() / "bin";
        const std::string d = "d='" + tools.path().string() + "'\n";
        test_buses::write_script(bin / "systemctl", d + R"(echo "systemctl $*" >> "$d/calls"
case "$1" in
is-enabled) if [ -e "$d/timer" ]; then echo enabled; exit 0; fi; echo disabled; exit 1;;
start) touch "$d/check-started"; while [ ! -e "$d/check-go" ]; do sleep 0.02; done
  if [ -e "$d/check.err" ]; then cat "$d/check.err" >&2; exit 1; fi;;
enable) touch "$d/enable-started"; while [ ! -e "$d/enable-go" ]; do sleep 0.02; done; touch "$d/timer";;
disable) rm -f "$d/timer";;
esac
exit 0
)");
        test_buses::write_script(
            bin / "bootc",
            R"(echo '{"apiVersion":"org.containers.bootc/v1","status":{"staged":null,"booted":{"image":{"image":{"image":"quay.io/vorn/os:41"}}},"rollback":null}}'
)");
        test_buses::write_script(bin / "journalctl", "echo '-- No entries --'\n");
        test_buses::write_script(bin / "fwupdmgr", R"(case "$1" in
get-devices) echo '{"Devices":[]}';;
*) echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No updates available"}}'; exit 2;;
esac
)");
        path.emplace(
            page_workers::testing::ScopedEnvironment::Changes{{"PATH", bin.string() + ":" + std::getenv("PATH")}});
    }

    void let_go(const std::string& name) const { std::ofstream(tools.path() / name).put('\n'); }
    [[nodiscard]] bool exists(const std::string& name) const { return std::filesystem::exists(tools.path() / name); }
    [[nodiscard]] std::string calls() const
    {
        std::ifstream in(tools.path() / "calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Opens the page and checks for updates: the check waits.
    void check_for_updates()
    {
        click_into_page("Updates", Section::Updates, {1280, 3600});
        start_loop(true);
        ASSERT_TRUE(frames_until([&] { return has_line_with("toggle Automatic updates = off"); }))
            << ::testing::PrintToString(lines());
        click_control("settings.updates.check");
        ASSERT_TRUE(frames_until([&] { return exists("check-started"); }));
    }
    // The same, then switches automatic updates on meanwhile: the switch's change waits for the check.
    void switch_automatic_updates_on_during_a_check()
    {
        ASSERT_NO_FATAL_FAILURE(check_for_updates());
        ASSERT_TRUE(panes::testing::focus_control(*window, "updates.auto"));
        window->key(vorn_ui::Key::Space);
        ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));
    }

    // A test that stops early lets the tools go, so that the page's end does not wait for them.
    void TearDown() override
    {
        let_go("check-go");
        let_go("enable-go");
        HeldChangeTest::TearDown();
    }

    test_buses::TempDir tools{"vorn-held-updates"};
    std::optional<page_workers::testing::ScopedEnvironment> path;
};

// A change the page makes itself, held behind the update check, is made after the user left the page (the page is
// kept until then), without taking the window back; its switch says it waits while it does. The next visit shows the
// timer on.
TEST_F(HeldUpdatesChangeTest, AutomaticUpdatesSwitchedOnDuringACheckIsMadeAfterTheUserLeftThePage)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_updates_on_during_a_check());
    ASSERT_TRUE(frames_until([&] { return has_line_with(panes::preference_pane::PreferencePane::waiting_note_text); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("toggle Automatic updates = on"));

    ASSERT_NO_FATAL_FAILURE(leave_for_appearance());
    EXPECT_TRUE(settings->keeps_page(Section::Updates));

    let_go("check-go");
    let_go("enable-go");
    ASSERT_TRUE(frames_until([&] {
        return calls().find("systemctl enable --now bootc-fetch-apply-updates.timer") != std::string::npos &&
               loop->pending_operations().empty();
    })) << calls();
    EXPECT_EQ(settings->selected(), Section::Appearance) << "a held change never takes the window back";
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }
    ASSERT_TRUE(frames_until([&] { return !settings->keeps_page(Section::Updates); }));

    (void)settings->section_requests().publish(Section::Updates);
    ASSERT_TRUE(frames_until([&] { return has_line_with("toggle Automatic updates = on"); }))
        << ::testing::PrintToString(lines());
}

// The user leaves the page while an update check runs: the check goes on, the page coming back is the one that
// follows it, and a check that fails meanwhile is said in its top card when the user is back.
TEST_F(HeldUpdatesChangeTest, ACheckLeftRunningGoesOnAndItsAnswerIsOnThePageWhenTheUserIsBack)
{
    ASSERT_NO_FATAL_FAILURE(check_for_updates());
    const vorn_ui::Widget* page = settings->shell()->content();

    (void)settings->section_requests().publish(Section::Appearance);
    ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Appearance; }));
    EXPECT_TRUE(settings->keeps_page(Section::Updates));
    (void)settings->section_requests().publish(Section::Updates);
    ASSERT_TRUE(frames_until([&] { return has_line_with("Checking for updates"); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(settings->shell()->content(), page) << "the page that follows the check";

    (void)settings->section_requests().publish(Section::Appearance);
    ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Appearance; }));
    std::ofstream(tools.path() / "check.err") << "Job for vorn-deployment-update.service failed.\n";
    let_go("check-go");
    ASSERT_TRUE(frames_until([&] { return loop->pending_operations().empty(); }));
    ASSERT_EQ(loop->recent_completions().size(), 1U);
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_NE(loop->recent_completions().back().message, operations::DeviceLocalRunner::page_closed_message);
    ASSERT_TRUE(frames_until([] { return true; }));
    EXPECT_TRUE(settings->keeps_page(Section::Updates)) << "kept until the user is back to read what became of it";
    EXPECT_EQ(settings->selected(), Section::Appearance);

    (void)settings->section_requests().publish(Section::Updates);
    ASSERT_TRUE(frames_until([&] {
        return has_line("heading That did not work") &&
               has_line_with("Updates could not be checked: Job for vorn-deployment-update.service failed.");
    })) << ::testing::PrintToString(lines());
}

// From the user's change to its outcome the switch never shows the stored value: not while the change waits for the
// check, not at the pass that hands it over, not while the page carries it out.
TEST_F(HeldUpdatesChangeTest, TheSwitchShowsTheUsersValueAtEveryFrameOfTheHandOver)
{
    ASSERT_NO_FATAL_FAILURE(switch_automatic_updates_on_during_a_check());
    std::vector<std::string> shown;
    const auto note = [&] {
        const std::vector<std::string> now = lines();
        constexpr std::string_view prefix = "toggle Automatic updates = ";
        const auto line = std::ranges::find_if(now, [&](const std::string& l) { return l.starts_with(prefix); });
        const std::string value = line != now.end() ? line->substr(prefix.size()) : std::string("-");
        shown.push_back(value.substr(0, value.find(' ')));
    };
    let_go("check-go");
    ASSERT_TRUE(frames_until([&] {
        note();
        return exists("enable-started");
    }));
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(frames_until([&] {
            note();
            return true;
        }));
    }
    let_go("enable-go");
    ASSERT_TRUE(frames_until([&] {
        note();
        return loop->pending_operations().empty() && exists("timer");
    }));
    ASSERT_TRUE(frames_until([&] {
        note();
        return !settings->held_changes().get().running;
    }));
    EXPECT_THAT(shown, ::testing::Each(::testing::Eq("on")));
}

}  // namespace
}  // namespace settings::app
