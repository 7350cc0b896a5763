// The resource tree served from the machine's snapshot: a request never waits for a system query that hangs, a
// refresh brings the new state, the tree from a snapshot is the tree of the machine itself, finished operations
// and old snapshots ask for a new one, and the application can go while a query still hangs.
#include "app/platform_snapshot.hpp"

#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/support.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/catalogue/testing/gated_platform.hpp"
#include "actions/payloads/codec.hpp"
#include "actions/payloads/operations.hpp"
#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_doc/page_doc.hpp"
#include "vorn_ui/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <ranges>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace settings::app {
namespace {

using catalogue::testing::FakePlatform;
using catalogue::testing::GatedPlatform;
using vorn_actions::Resource;

// A machine whose Bluetooth query waits for a tool that hangs (a sleep with a name of its own).
class HangingToolPlatform final : public catalogue::CataloguePlatform {
public:
    static constexpr std::string_view kTool = "sleep 31.4159";

    explicit HangingToolPlatform(FakePlatform answers) : answers_(std::move(answers)) {}

    bool wait_until_started()
    {
        std::unique_lock lock(mutex_);
        return started_cv_.wait_for(lock, test_buses::patience, [&] { return started_; });
    }

    std::shared_ptr<const prefs::SettingsFile> settings_file() override { return answers_.settings_file(); }
    std::span<const keyboard_layouts::KeyboardLayout> keyboard_layouts() override
    {
        return answers_.keyboard_layouts();
    }
    catalogue::Listed<system_ops::bluez::BluetoothDevice> bluetooth_devices() override
    {
        {
            const std::lock_guard lock(mutex_);
            started_ = true;
            started_cv_.notify_all();
        }
        cmd_runner::Command sleep{.program = "sleep", .args = {"31.4159"}};
        sleep.time_limit = std::chrono::seconds(60);
        (void)cmd_runner::run(sleep);
        return answers_.bluetooth_devices();
    }
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> display_snapshot() override
    {
        return answers_.display_snapshot();
    }
    sound_graph::audio::AudioGraph audio_graph() override { return answers_.audio_graph(); }
    std::optional<system_ops::battery::ChargeCapability> charge_capability() override
    {
        return answers_.charge_capability();
    }
    catalogue::Listed<system_ops::printing::PrintQueue> print_queues() override { return answers_.print_queues(); }
    catalogue::Listed<system_ops::printing::PrintJob> print_jobs() override { return answers_.print_jobs(); }
    catalogue::Listed<catalogue::LocalUser> local_users() override { return answers_.local_users(); }
    std::vector<catalogue::Workspace> workspaces() override { return answers_.workspaces(); }
    catalogue::AppList notification_apps() override { return answers_.notification_apps(); }
    std::vector<catalogue::AppEntry> installed_apps() override { return answers_.installed_apps(); }
    std::vector<catalogue::DefaultAppKind> default_app_kinds() override { return answers_.default_app_kinds(); }
    std::vector<model_providers::ProviderProfile> provider_profiles() override { return answers_.provider_profiles(); }
    catalogue::LocalModelSnapshot local_models() override { return answers_.local_models(); }
    bool has_screen_reader_engine() override { return answers_.has_screen_reader_engine(); }
    bool has_on_screen_keyboard() override { return answers_.has_on_screen_keyboard(); }

private:
    std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
    FakePlatform answers_;
};

// Whether a process this test program started (a child of ours, not one of another copy of the suite that runs
// beside it) runs with this command line, its arguments joined by blanks. A zombie has ended: it no longer runs.
bool own_tool_running(std::string_view command_line)
{
    const std::string parent = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the fields after it are read
        // from the last ')'.
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) {
            continue;  // it ended meanwhile
        }
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        std::string ppid;
        if (!(fields >> state >> ppid) || ppid != parent || state == "Z" || state == "X") {
            continue;
        }
        std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline{std::istreambuf_iterator<char>(cmdline_file), std::istreambuf_iterator<char>()};
        if (!cmdline.empty() && cmdline.back() == '\0') {
            cmdline.pop_back();
        }
        std::ranges::replace(cmdline, '\0', ' ');
        if (cmdline == command_line) {
            return true;
        }
    }
    return false;
}

// Polls `condition` (the worker runs on its own thread), at most test_buses::patience.
bool eventually(const std::function<bool()>& condition) { return test_buses::wait_until(condition); }

bool has_resource(const std::vector<Resource>& roots, std::string_view id)
{
    return !roots.empty() && catalogue::find_resource_in(roots.front(), id) != nullptr;
}

// Two trees publish the same contract: ids, kinds, titles and every action's published description.
void expect_same_tree(const Resource& a, const Resource& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.kind, b.kind) << a.id;
    EXPECT_EQ(a.title, b.title) << a.id;
    ASSERT_EQ(a.actions.size(), b.actions.size()) << a.id;
    for (std::size_t i = 0; i < a.actions.size(); ++i) {
        const auto& x = a.actions[i];
        const auto& y = b.actions[i];
        EXPECT_EQ(x.id, y.id) << a.id;
        EXPECT_EQ(x.title, y.title) << a.id << " " << x.id;
        EXPECT_EQ(x.params, y.params) << a.id << " " << x.id;
        EXPECT_EQ(x.operation_kind, y.operation_kind) << a.id << " " << x.id;
        EXPECT_EQ(x.input, y.input) << a.id << " " << x.id;
        EXPECT_EQ(x.contract, y.contract) << a.id << " " << x.id;
        EXPECT_EQ(x.effect_class, y.effect_class) << a.id << " " << x.id;
        EXPECT_EQ(x.is_privileged, y.is_privileged) << a.id << " " << x.id;
        EXPECT_EQ(x.is_destructive, y.is_destructive) << a.id << " " << x.id;
    }
    ASSERT_EQ(a.child_count(), b.child_count()) << a.id;
    std::vector<Resource> xs;
    std::vector<Resource> ys;
    a.for_each_child([&](const Resource& child) { xs.push_back(child); });
    b.for_each_child([&](const Resource& child) { ys.push_back(child); });
    for (std::size_t i = 0; i < xs.size(); ++i) {
        expect_same_tree(xs[i], ys[i]);
    }
}

class SnapshotApp : public ::testing::Test {
protected:
    testing::PrivateHome home;
    page_doc::Document doc;
    std::shared_ptr<FakePlatform> answers = std::make_shared<FakePlatform>(FakePlatform::sample());
    std::shared_ptr<GatedPlatform> machine = std::make_shared<GatedPlatform>(answers);

    std::unique_ptr<SettingsApp> make_app()
    {
        return SettingsApp::create(SettingsAppOptions{.catalogue_platform = machine});
    }
};

TEST_F(SnapshotApp, AWholeTreeRequestDoesNotWaitForABlockedQueryAndARefreshBringsTheNewState)
{
    machine->close_gate();
    auto app = make_app();
    ASSERT_TRUE(machine->wait_until_blocked());

    // Before the first snapshot: every section with its actions, no objects of the machine.
    const auto before = app->resources(doc);
    ASSERT_EQ(before.size(), 1U);
    EXPECT_EQ(before.front().children.size(), Section::kCount);
    EXPECT_FALSE(has_resource(before, "settings.printer:Office"));
    EXPECT_FALSE(app->resolve_resource(doc, "settings.printer:Office").has_value());
    EXPECT_TRUE(app->resolve_resource(doc, "settings.section:printers").has_value());
    EXPECT_EQ(app->platform_snapshot().version(), 0U);

    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return app->platform_snapshot().version() == 1; }));
    // The window asked before the snapshot: it checks its controls again.
    EXPECT_TRUE(app->take_structure_dirty());
    EXPECT_FALSE(app->take_structure_dirty());
    const auto after = app->resources(doc);
    EXPECT_TRUE(has_resource(after, "settings.printer:Office"));
    EXPECT_TRUE(has_resource(after, "settings.bluetooth-device:/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"));
    EXPECT_TRUE(app->resolve_resource(doc, "settings.printer:Labels").has_value());

    // The machine changes; a refresh is blocked again, requests keep the last snapshot meanwhile.
    machine->change([&] { answers->queues->pop_back(); });
    machine->close_gate();
    app->platform_snapshot().refresh_soon();
    ASSERT_TRUE(machine->wait_until_blocked());
    EXPECT_TRUE(app->resolve_resource(doc, "settings.printer:Labels").has_value());
    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return app->platform_snapshot().version() == 2; }));
    EXPECT_FALSE(app->resolve_resource(doc, "settings.printer:Labels").has_value());
    EXPECT_TRUE(app->resolve_resource(doc, "settings.printer:Office").has_value());
}

// Also on a machine with a thousand notification applications, every one of which the snapshot keeps and the
// section publishes.
TEST_F(SnapshotApp, TheTreeFromTheSnapshotIsTheTreeOfTheMachineItself)
{
    FakePlatform many = FakePlatform::sample();
    for (int i = 0; i < 1'000; ++i) {
        many.notification_app_list.push_back({fmt::format("org.example.App{:04}", i), fmt::format("App {:04}", i)});
    }
    for (const FakePlatform& state : {FakePlatform::sample(), many}) {
        *answers = state;
        auto app = make_app();
        ASSERT_TRUE(eventually([&] { return app->platform_snapshot().version() == 1; }));
        const std::vector<account_registry::Account> accounts{account_registry::Account("mail-1", "email")};
        const auto served = catalogue::build_root_resource(doc, accounts);
        const auto kept = app->platform_snapshot().notification_apps();
        EXPECT_TRUE(std::ranges::equal(kept, state.notification_app_list));
        EXPECT_TRUE(kept.same_list(app->platform_snapshot().notification_apps())) << "handed out, not copied";
        app.reset();
        const catalogue::ScopedPlatform direct(std::make_shared<FakePlatform>(state));
        const auto built = catalogue::build_root_resource(doc, accounts);
        ASSERT_EQ(served.size(), 1U);
        ASSERT_EQ(built.size(), 1U);
        expect_same_tree(served.front(), built.front());
    }
}

TEST_F(SnapshotApp, AFinishedOperationAndAnOldSnapshotAskForANewOne)
{
    auto app = make_app();
    ASSERT_TRUE(eventually([&] { return app->platform_snapshot().version() == 1; }));

    // An operation the application ran itself.
    machine->change([&] { answers->jobs->clear(); });
    const auto payload = actions::encode_open_pane_payload("sound");
    ASSERT_TRUE(payload.has_value()) << payload.error();
    const auto answer = app->start_resource_operation_with_document(vorn_ui::OperationId::from_parts(0x5a, 1),
                                                                    vorn_ui::OperationClass::Presentation,
                                                                    actions::open_pane_kind, *payload, doc);
    EXPECT_EQ(answer.kind, vorn_ui::ResourceOperationStart::Kind::Completed) << answer.message;
    ASSERT_TRUE(eventually([&] { return app->platform_snapshot().version() == 2; }));
    EXPECT_FALSE(app->resolve_resource(doc, "settings.print-job:17").has_value());

    // A snapshot older than its age limit: the request is answered from it and a new one is taken.
    auto snapshot = std::make_shared<SnapshotPlatform>(machine, SnapshotPlatform::Options{.max_age = {}});
    ASSERT_TRUE(eventually([&] { return snapshot->version() == 1; }));
    machine->change([&] { answers->users->pop_back(); });
    EXPECT_EQ(snapshot->local_users()->size(), 3U);
    ASSERT_TRUE(eventually([&] { return snapshot->local_users()->size() == 2; }));
}

// A page follows the version of the part its rows come from: it changes with a snapshot that changes that part,
// and only then (a printer's job or the default application in force is no row of the Notifications or Apps &
// Files pages).
TEST_F(SnapshotApp, APartsVersionChangesOnlyWithThatPart)
{
    using catalogue::MachinePart;
    machine->close_gate();
    auto snapshot = std::make_shared<SnapshotPlatform>(machine);
    ASSERT_TRUE(machine->wait_until_blocked());
    const std::array parts = {MachinePart::NotificationApps, MachinePart::DefaultApps, MachinePart::Providers,
                              MachinePart::Workspaces};
    for (const MachinePart part : parts) {
        EXPECT_EQ(snapshot->part_version(part), 0U) << "not read yet";
    }
    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return snapshot->version() == 1; }));
    for (const MachinePart part : parts) {
        EXPECT_EQ(snapshot->part_version(part), 1U) << "read";
    }

    struct Change {
        std::function<void(FakePlatform&)> edit;
        std::optional<MachinePart> part;  // the part whose version changes
    };
    const std::vector<Change> changes{
        {[](FakePlatform& p) { p.jobs->clear(); }, std::nullopt},
        {[](FakePlatform& p) { p.notification_app_list.push_back({"org.example.New", "New"}); },
         MachinePart::NotificationApps},
        {[](FakePlatform& p) { p.default_kinds.front().handler_id = p.default_kinds.front().candidates.back().id; },
         std::nullopt},
        {[](FakePlatform& p) { p.default_kinds.pop_back(); }, MachinePart::DefaultApps},
        {[](FakePlatform& p) { p.providers.pop_back(); }, MachinePart::Providers},
        {[](FakePlatform& p) { p.workspace_list.push_back({.id = 99, .name = "Opened just now"}); },
         MachinePart::Workspaces},
    };
    for (const Change& change : changes) {
        std::map<MachinePart, std::uint64_t> before;
        for (const MachinePart part : parts) {
            before[part] = snapshot->part_version(part);
        }
        const std::uint64_t version = snapshot->version();
        machine->change([&] { change.edit(*answers); });
        const std::uint64_t reading = snapshot->request_reading();
        ASSERT_TRUE(eventually([&] { return snapshot->has_read(reading); }));
        ASSERT_EQ(snapshot->version(), version + 1);
        for (const auto& [part, old] : before) {
            EXPECT_EQ(snapshot->part_version(part), part == change.part ? version + 1 : old)
                << static_cast<int>(part) << " after change " << (&change - changes.data());
        }
    }
}

// A publication wakes the loop with its parts' versions in place: at the wake, each part already answers the
// version of the snapshot in which it last changed, so that a page which looks at its part in the pass the wake
// brings finds it changed, and nothing else has to wake the loop for it.
TEST_F(SnapshotApp, APublicationWakesTheLoopWithItsPartsVersionsInPlace)
{
    using catalogue::MachinePart;
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    const std::shared_ptr<vorn_ui::WakeHub> previous = vorn_ui::install_wake_hub(hub);
    machine->close_gate();
    auto snapshot = std::make_shared<SnapshotPlatform>(machine);
    vorn_ui::install_wake_hub(previous);
    ASSERT_TRUE(machine->wait_until_blocked());

    // The versions of the applications and of the workspaces, as each wake finds them.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> at_wakes;
    hub->set_waker([&] {
        const std::lock_guard lock(mutex);
        at_wakes.emplace_back(snapshot->part_version(MachinePart::NotificationApps),
                              snapshot->part_version(MachinePart::Workspaces));
    });
    const auto read_after = [&](const std::function<void(FakePlatform&)>& edit) {
        machine->change([&] { edit(*answers); });
        const std::uint64_t reading = snapshot->request_reading();
        ASSERT_TRUE(eventually([&] { return snapshot->has_read(reading); }));
        (void)hub->take_pending();  // the loop's pass
    };

    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return snapshot->has_read(1); }));
    (void)hub->take_pending();
    read_after([](FakePlatform& p) { p.notification_app_list.push_back({"org.example.New", "New"}); });
    read_after([](FakePlatform& p) { p.workspace_list.push_back({.id = 99, .name = "Opened just now"}); });
    snapshot->stop();
    hub->set_waker(nullptr);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(at_wakes, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 1}, {2, 3}}));
}

// A reading asked for wakes the loop once it has ended, also when it published: a pass that its publication woke
// before it ended (and found has_read() false) is followed by another.
TEST_F(SnapshotApp, AReadingAskedForWakesTheLoopOnceItHasEnded)
{
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    const std::shared_ptr<vorn_ui::WakeHub> previous = vorn_ui::install_wake_hub(hub);
    auto snapshot = std::make_shared<SnapshotPlatform>(machine);
    vorn_ui::install_wake_hub(previous);
    ASSERT_TRUE(eventually([&] { return snapshot->has_read(1); }));
    (void)hub->take_pending();

    // The next wake holds the worker until the loop's pass has taken it.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    hub->set_waker([&] {
        std::unique_lock lock(mutex);
        if (released) {
            return;
        }
        held = true;
        changed.notify_all();
        changed.wait_for(lock, test_buses::patience, [&] { return released; });
    });
    machine->change([&] { answers->notification_app_list.push_back({"org.example.New", "New"}); });
    const std::uint64_t reading = snapshot->request_reading();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test_buses::patience, [&] { return held; }));
    }
    (void)hub->take_pending();  // the pass the publication woke
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(eventually([&] { return snapshot->has_read(reading); }));
    EXPECT_EQ(snapshot->version(), 2U);
    EXPECT_TRUE(hub->take_pending()) << "the loop was not woken once the reading had ended";
    snapshot->stop();
    hub->set_waker(nullptr);
}

// A reading asked for is one that begins after the request: held at the gate it has not ended; it ends when the
// machine is read, whether or not anything changed (then nothing is published).
TEST_F(SnapshotApp, AReadingAskedForEndsOnceTheMachineIsReadAgain)
{
    auto snapshot = std::make_shared<SnapshotPlatform>(machine);
    ASSERT_TRUE(eventually([&] { return snapshot->version() == 1; }));
    machine->close_gate();
    const std::uint64_t reading = snapshot->request_reading();
    ASSERT_TRUE(machine->wait_until_blocked());
    EXPECT_FALSE(snapshot->has_read(reading));
    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return snapshot->has_read(reading); }));
    EXPECT_EQ(snapshot->version(), 1U) << "the same machine is not published again";

    // Stopped, no reading will come: none is waited for.
    const std::uint64_t after_stop = [&] {
        machine->close_gate();
        const std::uint64_t number = snapshot->request_reading();
        EXPECT_TRUE(machine->wait_until_blocked());
        return number;
    }();
    EXPECT_FALSE(snapshot->has_read(after_stop));
    machine->open_gate();
    snapshot->stop();
    EXPECT_TRUE(snapshot->has_read(after_stop + 1));
}

TEST_F(SnapshotApp, TheApplicationGoesWhileAQueryIsBlocked)
{
    const auto previous = catalogue::current_platform();
    machine->close_gate();
    auto app = make_app();
    EXPECT_EQ(catalogue::current_platform().get(), &app->platform_snapshot());
    ASSERT_TRUE(machine->wait_until_blocked());
    app.reset();  // returns although the worker is still inside the query
    EXPECT_EQ(catalogue::current_platform(), previous);

    // Released, the worker ends on its own and lets go of the machine.
    machine->open_gate();
    EXPECT_TRUE(eventually([&] { return machine.use_count() == 1; }));
}

// A tool the worker waits for when the application goes is stopped, and the worker is joined (it no longer holds
// the machine the moment the application is gone).
TEST(SnapshotWorker, TheToolAQueryWaitsForIsStoppedWhenTheApplicationGoes)
{
    testing::PrivateHome home;
    auto machine = std::make_shared<HangingToolPlatform>(FakePlatform::sample());
    auto app = SettingsApp::create(SettingsAppOptions{.catalogue_platform = machine});
    ASSERT_TRUE(machine->wait_until_started());
    ASSERT_TRUE(eventually([&] { return own_tool_running(HangingToolPlatform::kTool); }));
    app.reset();
    EXPECT_EQ(machine.use_count(), 1);
    EXPECT_FALSE(own_tool_running(HangingToolPlatform::kTool));
}

// A worker asked to stop inside its reading ends it at the next step: the query under way (held at the gate) is the
// last one the machine is asked, nothing is published, and stop() returns with the worker joined. The program's end
// waits for the worker: a reading that went on through every part (eight thousand providers take seconds on a busy
// machine) would hold it past its bound.
TEST(SnapshotWorker, AWorkerAskedToStopAsksTheMachineNothingMore)
{
    auto machine = std::make_shared<GatedPlatform>(std::make_shared<FakePlatform>(FakePlatform::sample()));
    machine->close_gate();
    SnapshotPlatform snapshot(machine, SnapshotPlatform::Options{.stop_wait = test_buses::patience});
    ASSERT_TRUE(machine->wait_until_blocked());
    std::thread stopping([&] { snapshot.stop(); });
    // Once asked to stop, no reading is waited for any more.
    ASSERT_TRUE(eventually([&] { return snapshot.has_read(std::numeric_limits<std::uint64_t>::max()); }));
    machine->open_gate();
    stopping.join();
    EXPECT_EQ(machine->passed(), 1);
    EXPECT_EQ(snapshot.version(), 0U);
}

// A held worker (the program's, until its first frame is on screen) asks the machine nothing: the queries answer a
// machine without objects, and a worker stopped while held ends without a reading. Released, it reads the machine,
// and a reading asked for meanwhile ends.
TEST(SnapshotWorker, AHeldWorkerReadsTheMachineOnlyOnceReleased)
{
    {
        auto machine = std::make_shared<GatedPlatform>(std::make_shared<FakePlatform>(FakePlatform::sample()));
        machine->close_gate();
        SnapshotPlatform held(machine, SnapshotPlatform::Options{.held = true});
        const auto devices = held.bluetooth_devices();
        ASSERT_TRUE(devices.has_value());
        EXPECT_TRUE(devices->empty());
        held.stop();
        EXPECT_FALSE(machine->wait_until_blocked(std::chrono::seconds(0)));
        machine->open_gate();
    }
    auto machine = std::make_shared<GatedPlatform>(std::make_shared<FakePlatform>(FakePlatform::sample()));
    machine->close_gate();
    SnapshotPlatform snapshot(machine, SnapshotPlatform::Options{.held = true});
    const std::uint64_t reading = snapshot.request_reading();
    snapshot.release();
    ASSERT_TRUE(machine->wait_until_blocked());
    machine->open_gate();
    ASSERT_TRUE(eventually([&] { return snapshot.has_read(reading); }));
    EXPECT_GT(snapshot.version(), 0U);
    const auto devices = snapshot.bluetooth_devices();
    ASSERT_TRUE(devices.has_value());
    EXPECT_FALSE(devices->empty());
}

}  // namespace
}  // namespace settings::app
