// Rows that come from the machine follow it: a page opened while the resource tree's first snapshot of the machine is
// still being taken (its worker held at a gate) shows its machine's rows, usable, once the snapshot lands, and the
// control that had the focus keeps it. The same check for every page whose rows are objects of the snapshot: an
// application's notification rules, a file type's default application, an output's mode, a model provider's
// buttons, a workspace's switch. Nothing here waits for time to pass: the snapshot cannot land before the gate opens.
//
// In the window's loop, the snapshot's publication is what shows them: a page whose rows follow a part of the
// snapshot shows them by the loop's wakes alone, with no input, also when the publication lands while the loop runs
// a pass (the pass its wake brings is the last one).
#include "app/looped_window.hpp"
#include "app/platform_snapshot.hpp"
#include "app/settings_app.hpp"
#include "app/test_support.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/gated_platform.hpp"
#include "config_sections/testing/fake_display_hardware.hpp"
#include "model_providers/model_providers.hpp"
#include "page_doc/page_doc.hpp"
#include "panes/display/testing/display_world.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/app.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace settings::app {
namespace {

namespace cat = actions::catalogue;
namespace hw = config_sections::hardware;
using namespace std::chrono_literals;

// One page whose rows are objects of the machine.
struct MachineRows {
    Section section;
    std::string steady;   // a control the page has before the machine is read
    std::string machine;  // a control bound to an object of the machine
    bool listed_before;   // the page lists the object itself (its own reading): the control shows, disabled
    std::string_view claim = {};  // what the page must not say before the machine is read (it has not seen it)
    std::string_view waiting = {};  // what the page says until the machine is read
};

// The control of the window with this control id (null when there is none).
vorn_ui::Widget* control_with_id(vorn_ui::Widget& root, std::string_view id)
{
    if (panes::preference_pane::control_id(root) == id) {
        return &root;
    }
    for (vorn_ui::Widget* child : root.children_mut()) {
        if (vorn_ui::Widget* found = control_with_id(*child, id)) {
            return found;
        }
    }
    return nullptr;
}

// The window loop's waker, in place of the loop's own: it tells the test that a wake came, and once armed it holds
// the snapshot's worker inside the first wake that worker asks for (after what it published, before whatever it does
// next) until the test has run the pass that wake brings. That places the publication where the race is: the pass it
// wakes runs while the worker has not gone on yet, and after it the loop sleeps until it is woken again.
class HeldSnapshotWake {
public:
    explicit HeldSnapshotWake(vorn_ui::WakeHub& hub) : hub_(hub)
    {
        hub_.set_waker([this] { woken(); });
    }
    ~HeldSnapshotWake()
    {
        release();
        hub_.set_waker(nullptr);  // waits for a call in progress
    }
    HeldSnapshotWake(const HeldSnapshotWake&) = delete;
    HeldSnapshotWake& operator=(const HeldSnapshotWake&) = delete;

    // The next wake the snapshot's worker asks for is held.
    void arm()
    {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // Whether a wake came since the last look (and forgets it): the loop has a pass to run.
    bool take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(woken_, false);
    }
    // Whether the snapshot's worker is held in its wake (it comes within `bound`).
    bool wait_until_held(std::chrono::seconds bound)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return held_; });
    }
    // The held worker goes on.
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Whether the held worker went on without the test's release: the pass could not end while the worker was held
    // (it waited for that worker).
    [[nodiscard]] bool gave_up() const
    {
        const std::lock_guard lock(mutex_);
        return gave_up_;
    }

private:
    static bool on_snapshot_worker()
    {
        std::array<char, 16> name{};
        return ::pthread_getname_np(::pthread_self(), name.data(), name.size()) == 0 &&
               std::string_view(name.data()) == "catalogue-snap";
    }

    // Called under the hub's lock, on the thread that asked for the wake.
    void woken()
    {
        std::unique_lock lock(mutex_);
        woken_ = true;
        if (!armed_ || !on_snapshot_worker()) {
            return;
        }
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        gave_up_ = !changed_.wait_for(lock, 20s, [&] { return released_; });
    }

    vorn_ui::WakeHub& hub_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
    bool gave_up_ = false;
};

class MachineRowsTest : public ::testing::Test {
protected:
    MachineRowsTest()
    {
        // An application with a desktop entry; two packages that open web pages.
        std::filesystem::create_directories(home.path() / "data" / "applications");
        std::ofstream(home.path() / "data" / "applications" / "org.example.Chat.desktop")
            << "[Desktop Entry]\nType=Application\nName=Chat\n";
        const auto packages = home.path() / "data" / "vorn" / "packages";
        for (const auto& [id, name] :
             {std::pair{"org.example.atlas", "Atlas"}, std::pair{"org.example.beacon", "Beacon"}}) {
            std::filesystem::create_directories(packages / id);
            std::ofstream(packages / id / "manifest.json")
                << R"({"name": ")" << name << R"(", "entrypoint": {"gui": "bin/app"}, "kinds": ["mime:text/html"]})";
        }
        // A workspace the desktop has open, which Devices & Sync offers to keep on this device.
        std::filesystem::create_directories(home.path() / "config" / "vorn");
        std::ofstream(home.path() / "config" / "vorn" / "state.json")
            << R"({"workspaces": [{"name": "Notes", "id": 4}]})";
        // A compatible model provider.
        const auto added = model_providers::ProviderConfig::update(
            {}, [&](model_providers::ProviderConfig& config) -> std::expected<void, std::string> {
                auto profile =
                    model_providers::ProviderProfile::hosted(model_providers::ProviderProtocol::OpenAiCompatible);
                provider = profile.id;
                config.upsert(std::move(profile));
                return {};
            });
        EXPECT_TRUE(added.has_value());
    }

    // Opens `section` in a new application whose snapshot's worker waits at the closed gate.
    void open_before_the_first_snapshot(Section section)
    {
        machine->close_gate();
        settings = SettingsApp::create(SettingsAppOptions{.catalogue_platform = machine});
        ASSERT_TRUE(machine->wait_until_blocked());
        window = std::make_unique<vorn_ui::HeadlessWindow>(*settings, doc, vorn_ui::WindowSize{1280, 3600});
        frame();
        settings->select_section(section);
        frame();
    }
    // One frame, then the loop's check of which bound actions the tree publishes, as the window's loop makes it.
    void frame()
    {
        window->frame();
        loop.refresh_control_availability(window->root(), doc);
    }
    bool frames_until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    [[nodiscard]] vorn_ui::Widget* control(std::string_view id) const { return control_with_id(window->root(), id); }
    [[nodiscard]] bool usable(std::string_view id) const
    {
        const vorn_ui::Widget* found = control(id);
        return found != nullptr && found->is_enabled();
    }
    [[nodiscard]] std::string dump() const
    {
        return ::testing::PrintToString(panes::testing::access_lines(window->accessibility_json()));
    }

    testing::PrivateHome home;
    const page_workers::testing::ScopedEnvironment env{{
        {"XDG_DATA_DIRS", (home.path() / "share").string()},  // no application of the machine's own
        {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},  // no keyring: the vault keeps its key in the private home
    }};
    hw::ScopedDisplayHardware displays{
        std::make_shared<config_sections::testing::FakeDisplayHardware>(panes::display::testing::laptop_and_monitor())};
    std::shared_ptr<cat::testing::GatedPlatform> machine =
        std::make_shared<cat::testing::GatedPlatform>(std::make_shared<cat::SystemPlatform>());
    std::string provider;
    page_doc::Document doc;
    vorn_ui::app::App loop{"so.vorn.settings"};
    std::unique_ptr<SettingsApp> settings;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

TEST_F(MachineRowsTest, APageOpenedBeforeTheFirstSnapshotShowsItsRowsWhenTheSnapshotLands)
{
    loop.refreshes_control_availability = true;
    const std::vector<MachineRows> pages{
        {Section::Notifications, "notifications.dnd", "notifications.app.org.example.Chat.mute", false,
         "Per-application controls appear after a packaged application is installed."},
        {Section::DefaultApps, "open-workspace-app-defaults", "personal-default.mime:text/html", false,
         "No installed application currently declares a supported file or link type."},
        {Section::Displays, "display.night_light", "display.output.DP-1.mode", true},
        {Section::AgentModels, "agent-models-add-openai", "agent-models-remove-provider-" + provider, true},
        // The page reads the desktop's workspaces itself; a workspace's switch acts only once the tree publishes it.
        {Section::DevicesSync, "device_mesh.role", "device_mesh.workspace.4", true},
    };
    for (const MachineRows& page : pages) {
        SCOPED_TRACE(std::string(page.section.title()));
        open_before_the_first_snapshot(page.section);
        ASSERT_TRUE(frames_until([&] { return control(page.steady) != nullptr; })) << dump();
        if (page.listed_before) {
            ASSERT_TRUE(frames_until([&] { return control(page.machine) != nullptr; })) << dump();
        }
        EXPECT_FALSE(usable(page.machine)) << "before the machine is read\n" << dump();
        if (!page.claim.empty()) {
            EXPECT_FALSE(window->find_text_bounds(page.claim).has_value()) << "before the machine is read";
        }
        EXPECT_EQ(settings->platform_snapshot().version(), 0U);
        ASSERT_TRUE(panes::testing::focus_control(*window, page.steady));

        machine->open_gate();
        ASSERT_TRUE(frames_until([&] { return usable(page.machine); })) << dump();
        EXPECT_EQ(panes::testing::focused_id(*window), page.steady);

        window.reset();
        settings.reset();
    }
}

TEST_F(MachineRowsTest, ASnapshotThatLandsDuringAPassShowsItsRowsByTheLoopsWakesAlone)
{
    const std::vector<MachineRows> pages{
        {Section::Notifications,
         "notifications.dnd",
         "notifications.app.org.example.Chat.mute",
         false,
         {},
         "Loading\u2026"},
        {Section::DefaultApps, "open-workspace-app-defaults", "personal-default.mime:text/html", false},
        {Section::AgentModels, "agent-models-add-openai", "agent-models-remove-provider-" + provider, true},
        {Section::DevicesSync, "device_mesh.role", "device_mesh.workspace.4", true},
    };
    for (const MachineRows& page : pages) {
        SCOPED_TRACE(std::string(page.section.title()));
        machine->close_gate();
        testing::LoopedWindow looped({1280, 3600}, {.catalogue_platform = machine});
        ASSERT_TRUE(machine->wait_until_blocked());
        HeldSnapshotWake wake(*looped.runtime().hub());
        const auto lines = [&] {
            return ::testing::PrintToString(panes::testing::access_lines(looped.window().accessibility_json()));
        };
        const auto shown = [&](std::string_view id) { return control_with_id(looped.runtime().root(), id) != nullptr; };
        const auto usable_now = [&](std::string_view id) {
            const vorn_ui::Widget* found = control_with_id(looped.runtime().root(), id);
            return found != nullptr && found->is_enabled();
        };
        const auto says_waiting = [&] {
            return !page.waiting.empty() && looped.window().find_text_bounds(page.waiting).has_value();
        };
        // A pass for every wake the loop was given, until none is pending.
        const auto run_wakes = [&] {
            while (wake.take()) {
                (void)looped.runtime().step();
            }
        };

        // The page is open, its own readings are in and nothing wakes the loop any more: the machine is not read yet.
        (void)looped.app().section_requests().publish(page.section);
        ASSERT_TRUE(testing::holds_within(30s, [&] {
            run_wakes();
            return page_workers::running_workers() == 0 && shown(page.steady) &&
                   (!page.listed_before || shown(page.machine));
        })) << lines();
        run_wakes();
        EXPECT_FALSE(usable_now(page.machine)) << "before the machine is read\n" << lines();
        EXPECT_EQ(says_waiting(), !page.waiting.empty()) << lines();
        EXPECT_EQ(looped.app().platform_snapshot().version(), 0U);

        // The snapshot is published, and the pass its wake brings runs before the worker goes on.
        wake.arm();
        machine->open_gate();
        ASSERT_TRUE(wake.wait_until_held(30s));
        (void)looped.runtime().step();
        wake.release();
        ASSERT_TRUE(testing::holds_within(30s, [&] { return looped.app().platform_snapshot().has_read(1); }));
        EXPECT_FALSE(wake.gave_up()) << "the pass could not end while the worker was held";

        // No input: only what woke the loop since.
        run_wakes();
        EXPECT_TRUE(usable_now(page.machine)) << lines();
        EXPECT_FALSE(says_waiting()) << "still waits for the machine\n" << lines();
    }
}

}  // namespace
}  // namespace settings::app
