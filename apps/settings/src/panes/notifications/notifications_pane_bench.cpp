// The Notifications page in the headless window over a private home and a platform listing a few or many
// applications: building, laying out and drawing it, and a frame in which nothing changed (the page syncs every
// frame while it is shown).
#include "panes/notifications/notifications_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "page_doc/page_doc.hpp"
#include "prefs/settings_file.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace settings::panes::notifications {
namespace {

namespace cat = actions::catalogue;

std::shared_ptr<cat::testing::FakePlatform> platform_with(int count)
{
    auto platform = std::make_shared<cat::testing::FakePlatform>();
    for (int i = 0; i < count; ++i) {
        platform->notification_app_list.push_back({fmt::format("org.example.App{}", i), fmt::format("App {}", i)});
    }
    return platform;
}

struct Page {
    Page() : window(pane, document, {1040, 4000}) { window.frame(); }
    page_doc::Document document;
    NotificationsPane pane{cat::current_platform()};
    vorn_ui::HeadlessWindow window;
};

void BM_BuildLayOutAndDraw(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-notifications-bench");
    cat::ScopedPlatform scoped(platform_with(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        Page page;
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
BENCHMARK(BM_BuildLayOutAndDraw)->Arg(2)->Arg(30)->Arg(5000)->Unit(benchmark::kMillisecond);

// A settings file holding rules for `rules` applications, of which the machine lists `apps` (the first argument
// alone: all of them, as the machine lists every application with a stored rule): opening the page (the file was
// saved just before: each look at it reads it).
void BM_OpenWithManyRules(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-notifications-bench");
    const int count = static_cast<int>(state.range(0));
    const int apps = state.range(1) > 0 ? static_cast<int>(state.range(1)) : count;
    prefs::SettingsFile file;
    for (int i = 0; i < count; ++i) {
        file.notifications.per_app[fmt::format("org.example.App{}", i)].banners = i % 2 == 0;
    }
    if (auto saved = prefs::save_settings_file(file); !saved) {
        state.SkipWithError(saved.error().c_str());
        return;
    }
    cat::ScopedPlatform scoped(platform_with(apps));
    (void)prefs::shared_settings_file();  // the program parses the file once, at start, on its snapshot's worker
    for (auto _ : state) {
        Page page;
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
BENCHMARK(BM_OpenWithManyRules)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({100'000, 5'000})
    ->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-notifications-bench");
    cat::ScopedPlatform scoped(platform_with(static_cast<int>(state.range(0))));
    Page page;
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_UnchangedFrame)->Arg(2)->Arg(30)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::notifications
