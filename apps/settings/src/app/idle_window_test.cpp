// An idle window has no periodic wakeups: with a page open and its first reads answered, the window's loop has no
// timer in a minute of its clock, and every thread of the program is blocked until there is work (no wait with a
// time limit: a thread that checks for work on a timer wakes however idle the window is). Its page's sync writes
// nothing into the document, so a frame syncs the tree once.
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/set_setting.hpp"
#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "test_support/settled_threads.hpp"
#include "page_workers/worker_threads.hpp"
#include "sound_graph/testing/followed_graph.hpp"
#include "system_ops/testing/fake_telling_printing.hpp"
#include "vorn_ui/launch.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace settings::app {
namespace {

using namespace std::chrono_literals;

using test_support::threads_before_the_program;
using test_support::threads_not_blocked;

// Taken before any test runs, as a static of this file.
[[maybe_unused]] const std::set<std::string>& taken_at_start = threads_before_the_program();

// The application in the window's loop, set up as the program's launcher does, with the loop's own test clock.
struct LoopedApp {
    SettingsApp* app = nullptr;
    std::unique_ptr<vorn_ui::launch::Runtime> runtime;

    LoopedApp()
    {
        vorn_ui::launch::LaunchConfig config;
        config.application_id = "so.vorn.settings";
        config.root_factory = [this] {
            SettingsAppOptions options;
            options.catalogue_platform = std::make_shared<actions::catalogue::testing::FakePlatform>();
            auto root = SettingsApp::create(std::move(options));
            app = root.get();
            return std::unique_ptr<vorn_ui::Widget>(std::move(root));
        };
        config.app_hook = [](vorn_ui::app::App& loop_app) {
            actions::register_settings_action(loop_app.action_registry_mut());
            loop_app.runs_control_invocations = true;
            loop_app.refreshes_control_availability = true;
        };
        config.default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{1280, 800}; };
        runtime = std::make_unique<vorn_ui::launch::Runtime>(config);
        runtime->step();
    }

    // Runs the loop on what the page's workers hand over until no worker is inside its work, every thread is
    // blocked and no wake is pending; false when that did not come within `limit`, with the threads still awake.
    bool settle(std::chrono::milliseconds limit, std::vector<std::string>& awake)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            runtime->step();
            awake = threads_not_blocked();
            if (page_workers::running_workers() > 0) {
                awake.push_back(std::to_string(page_workers::running_workers()) + " page workers at work");
            }
            if (awake.empty() && !runtime->wait(50ms)) {
                return true;
            }
            if (!awake.empty()) {
                std::this_thread::sleep_for(20ms);
            }
        }
        return false;
    }
};

// Pages that still wake on a timer while they are open: Time & Date shows the time of day (it wakes when the minute
// changes).
bool wakes_on_a_timer(Section section) { return section == Section::TimeDate; }

// XDG_RUNTIME_DIR names a private folder while the object lives (the Displays page watches a file there).
class PrivateRuntimeFolder {
public:
    explicit PrivateRuntimeFolder(const std::filesystem::path& folder) : env_(prepared(folder)) {}

private:
    static page_workers::testing::ScopedEnvironment::Changes prepared(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return {{"XDG_RUNTIME_DIR", folder.string()}};
    }

    page_workers::testing::ScopedEnvironment env_;
};

TEST(IdleWindow, NoTimerInAMinuteAndEveryThreadBlockedUntilThereIsWork)
{
    testing::PrivateHome home;
    PrivateRuntimeFolder runtime(std::filesystem::path(std::getenv("HOME")) / "runtime");
    // PipeWire's graph and the print queues as the machine's monitors tell of them: only when they change.
    const system_ops::ScopedCurrent<sound_graph::audio::AudioEnumerator> sound_graph(
        std::make_shared<sound_graph::testing::FakeFollowedGraph>());
    const system_ops::ScopedCurrent<system_ops::printing::PrintingService> printing(
        std::make_shared<system_ops::testing::FakeTellingPrinting>());
    for (const Section section : sidebar_order()) {
        if (wakes_on_a_timer(section)) {
            continue;
        }
        SCOPED_TRACE(section.id());
        LoopedApp looped;
        (void)looped.app->section_requests().publish(section);
        std::vector<std::string> awake;
        EXPECT_TRUE(looped.settle(test_buses::patience, awake)) << ::testing::PrintToString(awake);
        ASSERT_EQ(looped.app->selected(), section);

        // A sync of the idle page writes nothing into the document: the frame syncs the tree once, not again for
        // a change that is none.
        EXPECT_EQ(looped.runtime->window().frame().sync_rounds, 1U);
        const vorn_ui::launch::LoopCounters before = looped.runtime->counters();
        for (int second = 0; second < 60; ++second) {
            const auto due = looped.runtime->loop().next_deadline(looped.runtime->now());
            EXPECT_FALSE(due.has_value()) << "a timer " << (*due - looped.runtime->now()).count() / 1'000'000
                                          << " ms ahead, " << second << " s into the minute";
            if (due) {
                break;
            }
            looped.runtime->advance(1s);
            EXPECT_FALSE(looped.runtime->step().synced) << second << " s into the minute";
        }
        EXPECT_EQ(looped.runtime->counters().sync_passes, before.sync_passes);
        EXPECT_EQ(looped.runtime->counters().wakes, before.wakes);
        EXPECT_EQ(threads_not_blocked(), std::vector<std::string>());
        looped.runtime->shut_down();
        page_workers::join_all();
    }
}

// Printers on a machine whose print scheduler does not run: the page says so and waits for the scheduler's socket to
// appear (a thread asleep in inotify), instead of asking again every few seconds.
TEST(IdleWindow, PrintersWithoutAPrintServiceWaitForItsStart)
{
    testing::PrivateHome home;
    const std::filesystem::path socket = std::filesystem::path(std::getenv("HOME")) / "cups" / "cups.sock";
    const system_ops::ScopedCurrent<system_ops::printing::PrintingService> printing(
        std::make_shared<system_ops::printing::CupsPrinting>(
            system_ops::printing::CupsPrinting::Options{.server = socket.string()}));
    LoopedApp looped;
    (void)looped.app->section_requests().publish(Section::Printers);
    std::vector<std::string> awake;
    EXPECT_TRUE(looped.settle(test_buses::patience, awake)) << ::testing::PrintToString(awake);
    ASSERT_EQ(looped.app->selected(), Section::Printers);
    const vorn_ui::launch::LoopCounters before = looped.runtime->counters();
    for (int minute = 0; minute < 10; ++minute) {
        const auto due = looped.runtime->loop().next_deadline(looped.runtime->now());
        EXPECT_FALSE(due.has_value()) << "a timer " << (*due - looped.runtime->now()).count() / 1'000'000
                                      << " ms ahead, " << minute << " min in";
        if (due) {
            break;
        }
        looped.runtime->advance(std::chrono::minutes(1));
        EXPECT_FALSE(looped.runtime->step().synced) << minute << " min in";
    }
    EXPECT_EQ(looped.runtime->counters().wakes, before.wakes);
    EXPECT_EQ(threads_not_blocked(), std::vector<std::string>());
    looped.runtime->shut_down();
    page_workers::join_all();
}

}  // namespace
}  // namespace settings::app
