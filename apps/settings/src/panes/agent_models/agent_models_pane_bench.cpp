// The Agent Models page over the scriptable model manager (a recommendation, the accelerator and a model in each
// phase) and one hosted provider in a private home: a frame of the open page (sync, layout, draw), and the first
// frames, which read the service and the providers and build the view. With many providers: the page opened, and a
// key answered (the time from the key to its frame), on its own and as one pass of the application's loop, which
// checks the bound controls against the published tree whenever rows come or go. Neither may grow with the list.
#include "panes/agent_models/agent_models_pane.hpp"

#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "launch/launch.hpp"
#include "panes/agent_models/test_support.hpp"
#include "test_buses/patience.hpp"
#include "vorn_ui/launch.hpp"
#include "system_ops/testing/fake_local_models.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace settings::panes::agent_models {
namespace {

struct Device {
    // `providers` hosted providers, every other one with an API key.
    explicit Device(int providers = 1)
    {
        auto snapshot = testing::sample_snapshot();
        snapshot.accelerator_setup = lm::AcceleratorSetup{"amd-rdna3-2026.12", lm::AcceleratorState::Active, ""};
        manager->set_snapshot(snapshot);
        model_providers::ProviderConfig config;
        for (int i = 0; i < providers; ++i) {
            auto provider = model_providers::ProviderProfile::hosted(model_providers::ProviderProtocol::Anthropic);
            provider.label = "Provider " + std::to_string(i);
            provider.default_model = "claude-sonnet-4";
            config.profiles.push_back(provider);
        }
        (void)config.save();
        const vorn_model_gateway::ApiKeyStore keys(home.path() / "keys");
        for (int i = 0; i < providers && i < 200; i += 2) {
            (void)keys.set_api_key(config.profiles[static_cast<std::size_t>(i)].id, "sk-" + std::to_string(i));
        }
    }
    // The work runs on the calling thread, so that the first frames see its answers.
    AgentModelsOptions options()
    {
        return {.backend = manager,
                .start_thread = [](std::string_view,
                                   const std::function<void()>& work) -> std::expected<void, std::string> {
                    work();
                    return {};
                },
                .providers = {.key_directory = home.path() / "keys"},
                .register_local_provider = false};
    }

    test_support::ConfigHome home;
    std::shared_ptr<system_ops::testing::FakeLocalModels> manager =
        std::make_shared<system_ops::testing::FakeLocalModels>();
};

void BM_AgentModelsPageFrame(benchmark::State& state)
{
    Device device;
    page_doc::Document doc;
    AgentModelsPane pane(device.options());
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 4000});
    window.frame();
    window.frame();
    for (auto _ : state) {
        window.frame();
    }
}
BENCHMARK(BM_AgentModelsPageFrame)->Unit(benchmark::kMillisecond);

void BM_AgentModelsPageOpen(benchmark::State& state)
{
    Device device;
    for (auto _ : state) {
        page_doc::Document doc;
        AgentModelsPane pane(device.options());
        vorn_ui::HeadlessWindow window(pane, doc, {1280, 4000});
        window.frame();
        window.frame();
        benchmark::DoNotOptimize(pane.content());
    }
}
BENCHMARK(BM_AgentModelsPageOpen)->Unit(benchmark::kMillisecond);

// The page opened over a long list of providers in a window of the program's size: the listing (one reading of the
// configuration and of the key store) and the first frames.
void BM_AgentModelsPageOpenWithProviders(benchmark::State& state)
{
    Device device(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        page_doc::Document doc;
        AgentModelsPane pane(device.options());
        vorn_ui::HeadlessWindow window(pane, doc, {1280, 800});
        window.frame();
        window.frame();
        benchmark::DoNotOptimize(pane.content());
    }
}
BENCHMARK(BM_AgentModelsPageOpenWithProviders)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A key pressed on the open page with a long list of providers (Tab: the focus moves on) and the frame showing it.
void BM_AgentModelsAnswerAKey(benchmark::State& state)
{
    Device device(static_cast<int>(state.range(0)));
    page_doc::Document doc;
    AgentModelsPane pane(device.options());
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 800});
    window.frame();
    window.frame();
    for (auto _ : state) {
        window.key(vorn_ui::Key::Tab);
        benchmark::DoNotOptimize(window.frame());
    }
}
BENCHMARK(BM_AgentModelsAnswerAKey)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A key pressed on the Agent Models page of the application with a long list of providers, as one pass of the
// window's loop: Tab moves on through the providers' fields and buttons, building the entries that come into view.
void BM_AgentModelsKeyInTheLoop(benchmark::State& state)
{
    const app::testing::PrivateHome home;
    Device device(static_cast<int>(state.range(0)));
    app::SettingsApp* settings = nullptr;
    vorn_ui::launch::Runtime runtime(vorn_ui::launch::LaunchConfig{
        .application_id = "so.vorn.settings",
        .root_factory =
            [&settings] {
                auto root = app::SettingsApp::create();
                settings = root.get();
                return std::unique_ptr<vorn_ui::Widget>(std::move(root));
            },
        .app_hook = [](vorn_ui::app::App& loop) { launch::register_actions(loop); },
        .default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{1280, 800}; },
    });
    runtime.step();
    (void)settings->section_requests().publish(Section::AgentModels);
    const auto listed = [&] {
        const auto* page = dynamic_cast<const AgentModelsPane*>(app::testing::find_widget(
            runtime.root(), [](const auto& w) { return w.widget_name() == "AgentModelsPane"; }));
        return page != nullptr &&
               page->model().providers().providers.size() == static_cast<std::size_t>(state.range(0));
    };
    if (!test_buses::wait_until([&] {
            runtime.step();
            return listed();
        })) {
        state.SkipWithError("the providers were not listed");
        return;
    }
    for (auto _ : state) {
        runtime.inject(vorn_ui::KeyDown{vorn_ui::Key::Tab, 0, {}, false});
        runtime.inject(vorn_ui::KeyUp{vorn_ui::Key::Tab, 0, {}});
        benchmark::DoNotOptimize(runtime.step());
    }
}
BENCHMARK(BM_AgentModelsKeyInTheLoop)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::agent_models
