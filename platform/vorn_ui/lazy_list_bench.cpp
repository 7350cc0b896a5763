// A list of 10,000 rows (a name and a caption each) in the scroll view of a 1280 × 800 headless window: its first
// frame (the list made and the rows of the first view built), a frame after each turn of the wheel (the rows coming
// into view reuse the widgets of those that left), a jump from one end to the other by key, and the rows changing
// under it (one inserted above the view).

#include "vorn_ui/headless.hpp"
#include "vorn_ui/testing/stub_document.hpp"
#include "vorn_ui/widgets.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace vorn_ui {
namespace {

// Benchmarks a lazy list in a headless scrolling window. BenchList holds the rows' ids and names
// and hands the list callbacks over them; BenchWindow builds the window around a list of those
// rows; each benchmark drives frames, wheel turns, keys or row inserts through it. The callbacks
// capture the BenchList by pointer, so it must outlive every window made from it. A benchmark that
// changes its vectors calls rows_changed() before the next frame.
struct BenchList {
    explicit BenchList(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            // Ids are plain and names zero-padded to five digits: i = 42 gives "app-42" and
            // "Application 00042".
            ids.push_back(fmt::format("app-{}", i));
            names.push_back(fmt::format("Application {:05}", i));
        }
    }

    ListRows rows()
    {
        return {
            .count = [this] { return ids.size(); },
            .id = [this](std::size_t i) { return ids[i]; },
            .make =
                [this](std::size_t i) {
                    return Row()
                        .with_padding(12.0f, 8.0f)
                        .with_spacing(12.0f)
                        .with_height(48.0f)
                        .push(Text(names[i]).with_size(14.0f))
                        .push(Text(ids[i]).caption())
                        .boxed();
                },
            .update =
                [this](std::size_t i, Widget& row) {
                    // A widget is refilled only when it is a Row whose first two children are
                    // Text; any other widget answers false and is left unchanged here.
                    auto* box = dynamic_cast<Row*>(&row);
                    auto* name = box != nullptr ? dynamic_cast<Text*>(box->child(0)) : nullptr;
                    auto* caption = box != nullptr ? dynamic_cast<Text*>(box->child(1)) : nullptr;
                    if (name == nullptr || caption == nullptr) {
                        return false;
                    }
                    name->set_text(names[i]);
                    caption->set_text(ids[i]);
                    return true;
                },
            .text = [this](std::size_t i) { return names[i]; },
            .index_of = {},
        };
    }

    std::vector<std::string> ids;
    std::vector<std::string> names;
};

struct BenchWindow {
    explicit BenchWindow(BenchList& rows)
    {
        auto made = LazyList("bench.list", rows.rows()).with_row_height(48.0f).boxed();
        // The pointer is taken before `made` is moved into the column, after which only `root`
        // reaches the widget.
        list = static_cast<LazyList*>(made.get());
        auto view = std::make_unique<Scrollable>(
            Scrollable::with_child(Column().with_padding(24.0f).push(Text("Applications")).push(std::move(made))));
        scroll = view.get();
        root = std::move(view);
        HeadlessOptions options;
        options.record_text = false;
        window = std::make_unique<HeadlessWindow>(*root, doc, WindowSize{1280, 800}, options);
    }

    page_doc::Document doc;
    std::unique_ptr<Widget> root;
    LazyList* list = nullptr;
    Scrollable* scroll = nullptr;
    // Declared last, so the window is destroyed before the root and document it was given.
    std::unique_ptr<HeadlessWindow> window;
};

void BM_LazyListBuild(benchmark::State& state)
{
    BenchList rows(static_cast<std::size_t>(state.range(0)));
    std::size_t built = 0;
    for (auto _ : state) {
        BenchWindow w(rows);
        w.window->frame();
        // Read inside the loop, so the counter reports the rows built by the last iteration's
        // first frame.
        built = w.list->built_count();
        // Only the window's teardown is kept out of the timing; the rest of `w` is still destroyed
        // in the timed part, when the iteration ends.
        state.PauseTiming();
        w.window.reset();
        state.ResumeTiming();
    }
    state.counters["rows_built"] = static_cast<double>(built);
}
BENCHMARK(BM_LazyListBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LazyListScroll(benchmark::State& state)
{
    BenchList rows(10'000);
    BenchWindow w(rows);
    w.window->frame();
    const double step = static_cast<double>(state.range(0));
    for (auto _ : state) {
        // At the bottom the wheel can move the view no further, so it jumps back to the top and
        // every turn still scrolls.
        if (w.scroll->scroll_offset() >= w.scroll->max_scroll()) {
            w.scroll->scroll_to(0.0);
        }
        w.window->wheel(640.0, 400.0, step);
    }
    state.counters["rows_built"] = static_cast<double>(w.list->built_count());
}
BENCHMARK(BM_LazyListScroll)->Arg(40)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_LazyListHomeEnd(benchmark::State& state)
{
    BenchList rows(10'000);
    BenchWindow w(rows);
    w.window->frame();
    // Tab gives a row the focus, so that End and Home move it.
    w.window->tab();
    bool end = true;
    for (auto _ : state) {
        w.window->key(end ? Key::End : Key::Home);
        end = !end;
    }
    // The last key was End (row 9,999) or Home (row 0), and both leave 0 modulo 9,999. With no
    // focus the fallback 1 leaves 1, which fails.
    if (w.list->focused_index().value_or(1) % 9'999 != 0) {
        state.SkipWithError("the keys did not reach the ends of the list");
    }
}
BENCHMARK(BM_LazyListHomeEnd)->Unit(benchmark::kMillisecond);

void BM_LazyListRowInsertedAbove(benchmark::State& state)
{
    BenchList rows(10'000);
    BenchWindow w(rows);
    w.window->frame();
    // Row 5,000 of 48 px, far below the first view, so each insert lands above the rows shown.
    w.scroll->scroll_to(5'000 * 48.0);
    w.window->frame();
    std::size_t added = 0;
    for (auto _ : state) {
        // Both vectors take the new row at index 0, keeping each id with its name; rows_changed()
        // tells the list before the frame lays it out.
        rows.ids.insert(rows.ids.begin(), fmt::format("new-{}", added));
        rows.names.insert(rows.names.begin(), fmt::format("New {:05}", added));
        ++added;
        w.list->rows_changed();
        w.window->frame();
    }
}
BENCHMARK(BM_LazyListRowInsertedAbove)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn_ui
