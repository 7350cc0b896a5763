// The Displays page over two outputs with the machine in memory: a frame of the open page (sync, layout, draw), and
// the first frame, which builds the view.
#include "panes/display/display_pane.hpp"
#include "panes/display/testing/display_world.hpp"

#include "config_sections/testing/fake_display_hardware.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>

namespace settings::panes::display {
namespace {

using namespace display::testing;

// Holds the in-memory world, a runtime folder and fake laptop-and-monitor hardware, installed by
// scoped for the Machine's lifetime; scoped is declared after hardware so it is built from the
// already-made pointer.
struct Machine {
    World world;
    RuntimeFolder runtime;
    std::shared_ptr<config_sections::testing::FakeDisplayHardware> hardware =
        std::make_shared<config_sections::testing::FakeDisplayHardware>(laptop_and_monitor());
    config_sections::hardware::ScopedDisplayHardware scoped{hardware};

    // Workers are off and the probe answer is fixed at 0.62 with a sensor, so no probe runs while
    // frames are timed.
    [[nodiscard]] DisplayPane pane() const
    {
        auto model = DisplayModel::create(world.backend(), false);
        model.set_probe_answer(0.62F, true);
        return DisplayPane(std::move(model));
    }
};

void BM_DisplayPageFrame(benchmark::State& state)
{
    Machine machine;
    page_doc::Document doc;
    DisplayPane pane = machine.pane();
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 2600});
    // Two frames before timing keep the first build and its follow-up frame out of the measured
    // loop.
    window.frame();
    window.frame();
    for (auto _ : state) {
        window.frame();
    }
}
BENCHMARK(BM_DisplayPageFrame)->Unit(benchmark::kMillisecond);

void BM_DisplayPageOpen(benchmark::State& state)
{
    Machine machine;
    // Each iteration makes a new document, pane and window, so every timing includes building the
    // view in the first frame.
    for (auto _ : state) {
        page_doc::Document doc;
        DisplayPane pane = machine.pane();
        vorn_ui::HeadlessWindow window(pane, doc, {1280, 2600});
        window.frame();
        benchmark::DoNotOptimize(pane.content());
    }
}
BENCHMARK(BM_DisplayPageOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::display
