// The Time & Date page inside the application, as the window's loop runs it: opened from the sidebar over the
// machine's tzdata and a fake time service, a city clicked on the map, its zone shown in the drop-down and set by
// the runner through the "timezone" action.
#include "app/settings_app.hpp"

#include "app/test_support.hpp"
#include "actions/set_setting.hpp"
#include "page_doc/page_doc.hpp"
#include "panes/time_date/time_zone_map.hpp"
#include "actions/payloads/operations.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "system_ops/time.hpp"
#include "vorn_ui/app.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"
#include "system_ops/testing/fake_time.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace settings::app {
namespace {

using panes::time_date::TimeZoneMap;

TimeZoneMap* find_map(const vorn_ui::HeadlessWindow& window)
{
    const auto* found = testing::find_widget(
        window.root(), [](const auto& w) { return dynamic_cast<const TimeZoneMap*>(&w) != nullptr; });
    return const_cast<TimeZoneMap*>(dynamic_cast<const TimeZoneMap*>(found));
}

const vorn_ui::Dropdown* find_zone_list(const vorn_ui::HeadlessWindow& window)
{
    return dynamic_cast<const vorn_ui::Dropdown*>(testing::find_widget(
        window.root(), [](const auto& w) { return w.label() == std::optional<std::string_view>("time.timezone"); }));
}

TEST(TimeDatePageInTheApplication, ClickingACitySelectsItsZoneAndTheRunnerSetsIt)
{
    if (!std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab")) {
        GTEST_SKIP() << "tzdata is not installed (/usr/share/zoneinfo/zone1970.tab)";
    }
    const testing::PrivateHome home;
    const auto time = std::make_shared<system_ops::testing::FakeTime>();
    const system_ops::ScopedCurrent<system_ops::time::TimeService> current(time);
    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 1400});
    window.frame();
    const auto row = window.find_text_bounds("Time & Date");
    ASSERT_TRUE(row);
    window.click(row->x0 + 2, (row->y0 + row->y1) / 2);
    ASSERT_EQ(app->selected(), Section::TimeDate);

    ASSERT_TRUE(testing::frames_until(window, [&] { return find_map(window) != nullptr; }));
    TimeZoneMap* map = find_map(window);
    ASSERT_FALSE(map->cities().empty()) << "the machine's zone table places the fake's zones";
    EXPECT_TRUE(window.find_text_bounds("Selected: UTC")) << "UTC has no city; the label names it";
    const auto new_york = map->city_of("America/New_York");
    ASSERT_TRUE(new_york);

    vorn_ui::app::App loop("so.vorn.settings");
    actions::register_settings_action(loop.action_registry_mut());
    loop.runs_control_invocations = true;
    loop.refreshes_control_availability = true;
    loop.refresh_control_availability(window.root(), doc);

    const vorn_ui::Point dot = map->project(*new_york);
    window.click(dot.x, dot.y);
    window.frame();
    ASSERT_NE(find_zone_list(window), nullptr);
    EXPECT_EQ(find_zone_list(window)->selected(), "America/New_York") << "the drop-down shows the pick at once";

    EXPECT_EQ(loop.run_control_invocations(window.root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(testing::frames_until(window, [&] {
        (void)loop.poll_operations(window.root(), std::chrono::steady_clock::now());
        return !loop.recent_completions().empty();
    }));
    const auto& completion = loop.recent_completions().back();
    EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    EXPECT_THAT(time->state().timezones_set, ::testing::ElementsAre("America/New_York"));

    // The page reads the zone now in force, in place.
    ASSERT_TRUE(testing::frames_until(window, [&] {
        const auto* list = find_zone_list(window);
        return list != nullptr && list->selected() == "America/New_York" && find_map(window) != nullptr &&
               find_map(window)->current_zone() == "America/New_York";
    }));
}

// Automatic time set by automation through the real timedatectl backend (with the program's time limits), with a
// fake timedatectl that waits: the runner's worker waits for the tool, never the window.
class TimeChangeWithATool : public system_ops::testing::FakeTools {
protected:
    void SetUp() override
    {
        FakeTools::SetUp();
        const std::string started = (dir_ / "started").string();
        const std::string go = (dir_ / "go").string();
        // "set-ntp false" waits until the test lets it go; "set-ntp true" hangs past any limit, deaf to SIGTERM.
        tool("timedatectl", {{.args = "set-ntp false",
                              .shell = "touch '" + started + "'; while [ ! -e '" + go + "' ]; do sleep 0.05; done"},
                             {.args = "set-ntp true", .shell = "touch '" + started + "'; trap '' TERM; sleep 30"}});
        app = SettingsApp::create();
        window = std::make_unique<vorn_ui::HeadlessWindow>(*app, doc, vorn_ui::WindowSize{1280, 1400});
        window->frame();
    }
    void TearDown() override
    {
        window.reset();
        app.reset();  // its workers end before the fixture puts PATH back
        FakeTools::TearDown();
    }

    std::optional<vorn_ui::OperationCompletion> set_automatic_time(bool enabled, std::uint64_t n)
    {
        const auto id = vorn_ui::OperationId::from_parts(0x713e, n);
        const auto answer = app->start_resource_operation_with_document(
            id, vorn_ui::OperationClass::Effect, actions::TimeDateOperation::kind,
            enabled ? R"({"SetAutomaticTime":{"enabled":true}})" : R"({"SetAutomaticTime":{"enabled":false}})", doc);
        EXPECT_EQ(answer.kind, vorn_ui::ResourceOperationStart::Kind::Pending) << answer.message;
        std::optional<vorn_ui::OperationCompletion> report;
        EXPECT_TRUE(testing::frames_until(*window, [&] {
            report = app->poll_resource_operation(id, false, {});
            return report.has_value();
        }));
        return report;
    }

    const testing::PrivateHome home;
    const system_ops::ScopedCurrent<system_ops::time::TimeService> time{
        std::make_shared<system_ops::time::TimedatectlTime>(cmd_runner::system_runner())};
    std::unique_ptr<SettingsApp> app;
    page_doc::Document doc;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

TEST_F(TimeChangeWithATool, TheWindowKeepsDrawingWhileTheToolRunsAndTheChangeAnswersWhenItEnds)
{
    const auto id = vorn_ui::OperationId::from_parts(0x713e, 1);
    ASSERT_EQ(app->start_resource_operation_with_document(id, vorn_ui::OperationClass::Effect,
                                                          actions::TimeDateOperation::kind,
                                                          R"({"SetAutomaticTime":{"enabled":false}})", doc)
                  .kind,
              vorn_ui::ResourceOperationStart::Kind::Pending);
    // While the tool runs, the window goes on drawing the page the operation opened.
    ASSERT_TRUE(testing::frames_until(*window, [&] { return std::filesystem::exists(dir_ / "started"); }));
    const auto frames = window->frame_count();
    for (int i = 0; i < 3; ++i) {
        window->frame();
    }
    EXPECT_EQ(window->frame_count(), frames + 3);
    EXPECT_EQ(app->selected(), Section::TimeDate);
    EXPECT_FALSE(app->poll_resource_operation(id, false, {}).has_value()) << "the tool has not been let go";

    write(dir_ / "go", "");
    std::optional<vorn_ui::OperationCompletion> report;
    ASSERT_TRUE(testing::frames_until(*window, [&] {
        report = app->poll_resource_operation(id, false, {});
        return report.has_value();
    }));
    EXPECT_EQ(report->kind, vorn_ui::OperationCompletion::Kind::Completed) << report->message;
    EXPECT_EQ(report->completed.value, "automatic time updated");
}

TEST_F(TimeChangeWithATool, AToolThatHangsIsStoppedAtItsLimitAndTheChangeFailsWithItsSentence)
{
    // The limit is what this test is about: a short one, which the tool that never ends is sure to meet.
    const system_ops::ScopedCurrent<system_ops::time::TimeService> limited{
        std::make_shared<system_ops::time::TimedatectlTime>(
            cmd_runner::system_runner(),
            system_ops::time::TimedatectlTime::Options{.write_limit = std::chrono::seconds(1)})};
    const auto report = set_automatic_time(true, 2);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_EQ(report->message, "automatic time could not be changed: timedatectl timed out after 1 s");
}

// The page's reading through the real timedatectl backend, with a fake timedatectl first in PATH that never answers
// (it waits for a file the test creates only at its end) or that refuses. The page leaves "Loading…", shows automatic
// time as not known and says why under it; after a time-out it asks timedatectl nothing more for that reading. Only
// this test shortens timedatectl's time limit: the limit is what it tests.
class TimeDateReadWithATool : public system_ops::testing::FakeTools {
protected:
    void TearDown() override
    {
        window.reset();
        app.reset();  // its workers end before the fixture puts PATH back
        write(dir_ / "go", "");
        FakeTools::TearDown();
    }

    const testing::PrivateHome home;
    const system_ops::ScopedCurrent<system_ops::time::TimeService> time{
        std::make_shared<system_ops::time::TimedatectlTime>(
            cmd_runner::system_runner(),
            system_ops::time::TimedatectlTime::Options{.read_limit = std::chrono::seconds(1)})};
    std::unique_ptr<SettingsApp> app;
    page_doc::Document doc;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

TEST_F(TimeDateReadWithATool, AReadingThatFailsSaysWhyBesideAutomaticTimeAndStopsAtATimeOut)
{
    struct Case {
        std::string_view name;
        system_ops::testing::Answer timedatectl;
        std::string sentence;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"timedatectl never answers",
         {.args = "*", .shell = "while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.05; done"},
         "The time settings could not be read: timedatectl timed out after 1 s",
         {"timedatectl show"}},
        {"timedatectl refuses",
         {.args = "*", .err = "Failed to query server: Access denied\n", .code = 1},
         "The time settings could not be read: Failed to query server: Access denied",
         {"timedatectl show", "timedatectl show --property=NTP --value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "calls.log");
        tool("timedatectl", {c.timedatectl});
        app = SettingsApp::create();
        window = std::make_unique<vorn_ui::HeadlessWindow>(*app, doc, vorn_ui::WindowSize{1280, 1400});
        window->frame();
        app->select_section(Section::TimeDate);
        ASSERT_TRUE(testing::frames_until(*window, [&] { return window->find_text_bounds(c.sentence).has_value(); }));
        EXPECT_FALSE(window->find_text_bounds("Loading…").has_value());
        EXPECT_TRUE(window->find_text_bounds("—").has_value()) << "automatic time is not known";
        EXPECT_EQ(call_lines(), c.asked);
        window.reset();
        app.reset();
    }
}

}  // namespace
}  // namespace settings::app
