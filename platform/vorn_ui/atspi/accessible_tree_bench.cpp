// What the accessibility bridge adds to a pass of the window's loop: bringing the accessible tree of the sample
// window (every toolkit widget, about a hundred nodes) up to date when nothing changed, and when the whole tree was
// built anew (a page switch rebuilds the page).
#include "vorn_ui/atspi/accessible_tree.hpp"

#include "vorn_ui/headless.hpp"
#include "vorn_ui/testing/all_widgets_page.hpp"

#include <benchmark/benchmark.h>

namespace vorn_ui::atspi {
namespace {

struct SampleWindow {
    page_doc::Document doc;
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<HeadlessWindow> window;

    SampleWindow()
    {
        testing::seed_controls_document(doc);
        shell = testing::all_widgets_window();
        window = std::make_unique<HeadlessWindow>(*shell, doc, WindowSize{1280, 800});
        window->frame();
    }

    [[nodiscard]] launch::BridgeHost host() const { return {.root = *shell, .driver = window->driver()}; }
};

void BM_RefreshUnchanged(benchmark::State& state)
{
    SampleWindow sample;
    AccessibleTree tree(sample.host(), "Settings");
    tree.refresh();
    for (auto _ : state) {
        tree.refresh();
    }
}
BENCHMARK(BM_RefreshUnchanged);

void BM_RefreshEverythingNew(benchmark::State& state)
{
    SampleWindow sample;
    for (auto _ : state) {
        AccessibleTree tree(sample.host(), "Settings");
        tree.refresh();
        benchmark::DoNotOptimize(tree.frame());
    }
}
BENCHMARK(BM_RefreshEverythingNew);

}  // namespace
}  // namespace vorn_ui::atspi
