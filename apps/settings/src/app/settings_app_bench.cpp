// Speed of what the user feels most: switching sections (build the page, lay out and draw the window) and one
// keystroke in the search field (filter the sidebar, lay out and draw). Aims: under 16 ms and under 8 ms. And the
// whole resource tree as a request on the UI thread gets it, from the snapshot of the machine.
#include "app/settings_app.hpp"

#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/set_setting.hpp"
#include "app/platform_snapshot.hpp"
#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/launch.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

namespace settings::app {
namespace {

void BM_SelectSection(benchmark::State& state)
{
    testing::PrivateHome home;
    page_doc::Document doc;
    auto app = SettingsApp::create();
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    window.frame();
    const Section target = sidebar_order()[static_cast<std::size_t>(state.range(0))];
    const Section other = target == Section::Network ? Section::Bluetooth : Section::Network;
    state.SetLabel(std::string(target.id()));
    for (auto _ : state) {
        state.PauseTiming();
        app->select_section(other);
        window.frame();
        state.ResumeTiming();
        (void)app->section_requests().publish(target);
        window.frame();
    }
}
BENCHMARK(BM_SelectSection)->DenseRange(0, static_cast<int>(Section::kCount) - 1)->Unit(benchmark::kMillisecond);

// The same switch as one pass of the window's loop (as the program's launcher sets it up): besides the page's
// build, layout and drawing, the control invocations and commit of the pass and the check of every bound
// control's action against the published tree. scripts/bench-latency prints it beside the time a click takes to
// reach the screen of the real window; the difference is event delivery and presentation.
void BM_SelectSectionInTheLoop(benchmark::State& state)
{
    testing::PrivateHome home;
    SettingsApp* app = nullptr;
    vorn_ui::launch::Runtime runtime(vorn_ui::launch::LaunchConfig{
        .application_id = "so.vorn.settings",
        .root_factory =
            [&app] {
                auto root = SettingsApp::create();
                app = root.get();
                return std::unique_ptr<vorn_ui::Widget>(std::move(root));
            },
        .app_hook =
            [](vorn_ui::app::App& loop_app) {
                actions::register_settings_action(loop_app.action_registry_mut());
                loop_app.runs_control_invocations = true;
                loop_app.refreshes_control_availability = true;
            },
        .default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{1280, 800}; },
    });
    runtime.step();
    const Section target = sidebar_order()[static_cast<std::size_t>(state.range(0))];
    const Section other = target == Section::Network ? Section::Bluetooth : Section::Network;
    state.SetLabel(std::string(target.id()));
    for (auto _ : state) {
        state.PauseTiming();
        (void)app->section_requests().publish(other);
        runtime.step();
        state.ResumeTiming();
        (void)app->section_requests().publish(target);
        runtime.step();
    }
}
BENCHMARK(BM_SelectSectionInTheLoop)
    ->DenseRange(0, static_cast<int>(Section::kCount) - 1)
    ->Unit(benchmark::kMillisecond);

// The same switch on a big machine, to the pages that list what it has installed (Notifications, Apps & Files):
// 5,000 desktop entries in the private home, each declaring two of ten file types, once the machine was read.
void BM_SelectSectionInTheLoopOnABigMachine(benchmark::State& state)
{
    testing::PrivateHome home;
    const auto folder = home.path() / "data" / "applications";
    std::filesystem::create_directories(folder);
    static constexpr std::array<std::string_view, 10> kinds{"text/plain",
                                                            "text/html",
                                                            "image/png",
                                                            "image/jpeg",
                                                            "application/pdf",
                                                            "audio/mpeg",
                                                            "video/mp4",
                                                            "x-scheme-handler/https",
                                                            "x-scheme-handler/mailto",
                                                            "inode/directory"};
    for (std::size_t i = 0; i < 5'000; ++i) {
        std::ofstream(folder / fmt::format("org.example.scale.App{:04}.desktop", i)) << fmt::format(
            "[Desktop Entry]\nType=Application\nName=Scale Application {:04}\nExec=/usr/bin/true %U\n"
            "MimeType={};{};\n",
            i, kinds[i % kinds.size()], kinds[(i * 7 + 3) % kinds.size()]);
    }
    SettingsApp* app = nullptr;
    vorn_ui::launch::Runtime runtime(vorn_ui::launch::LaunchConfig{
        .application_id = "so.vorn.settings",
        .root_factory =
            [&app] {
                auto root = SettingsApp::create();
                app = root.get();
                return std::unique_ptr<vorn_ui::Widget>(std::move(root));
            },
        .app_hook =
            [](vorn_ui::app::App& loop_app) {
                actions::register_settings_action(loop_app.action_registry_mut());
                loop_app.runs_control_invocations = true;
                loop_app.refreshes_control_availability = true;
            },
        .default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{1280, 800}; },
    });
    runtime.step();
    const Section target = state.range(0) == 0 ? Section::Notifications : Section::DefaultApps;
    const Section other = Section::Network;
    state.SetLabel(std::string(target.id()));
    (void)app->section_requests().publish(target);
    const auto read = [] {
        const auto platform = catalogue::current_platform();
        return platform->part_version(catalogue::MachinePart::NotificationApps) > 0 &&
               platform->part_version(catalogue::MachinePart::DefaultApps) > 0 &&
               platform->notification_apps().size() >= 5'000;
    };
    for (int i = 0; i < 60'000 && !read(); ++i) {
        runtime.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!read()) {
        state.SkipWithError("the machine was not read within a minute");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        (void)app->section_requests().publish(other);
        runtime.step();
        state.ResumeTiming();
        (void)app->section_requests().publish(target);
        runtime.step();
    }
}
BENCHMARK(BM_SelectSectionInTheLoopOnABigMachine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state)
{
    testing::PrivateHome home;
    page_doc::Document doc;
    auto app = SettingsApp::create();
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    window.frame();
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        (void)app->search_text().publish(longer ? "sou" : "so");
        window.frame();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The whole tree of the sample machine served from its snapshot (compare the catalogue's BM_BuildSampleTree, which
// asks the machine itself).
void BM_WholeTreeFromSnapshot(benchmark::State& state)
{
    auto snapshot = std::make_shared<SnapshotPlatform>(
        std::make_shared<catalogue::testing::FakePlatform>(catalogue::testing::FakePlatform::sample()));
    while (snapshot->version() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const catalogue::ScopedPlatform platform(snapshot);
    page_doc::Document doc;
    const std::vector<account_registry::Account> accounts{account_registry::Account("mail-1", "email")};
    for (auto _ : state) {
        auto roots = catalogue::root_resource(doc, accounts);
        benchmark::DoNotOptimize(roots);
    }
}
BENCHMARK(BM_WholeTreeFromSnapshot);

}  // namespace
}  // namespace settings::app
