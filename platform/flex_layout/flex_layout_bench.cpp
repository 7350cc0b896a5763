// Layout of a tree shaped like a settings window: a sidebar of 22 section rows in five groups, and a scrolling
// page of cards whose setting rows hold a title, a caption, a flexible spacer and a control. Text leaves use a
// cheap fake measure (7 px per character, wrapped to the width offered), so the numbers are the solver's own cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "flex_layout/flex_layout.hpp"

namespace {

using namespace flex_layout;

// Owns the tree plus two side tables indexed by NodeId::index that tell measure what each measured
// leaf is; measure_calls counts every call so the benchmark can report measures per layout.
struct Page {
    Tree tree;
    NodeId root;
    std::vector<int> text_chars;    // per node: characters of a text leaf, 0 for a control
    std::vector<Size> control_size;  // per node: natural size of a control leaf
    std::size_t measure_calls = 0;

    // Makes a measured text leaf: the character count marks it as text, and line_height is kept in
    // the height slot of control_size, where measure reads it as the height of one line.
    NodeId text(int chars, float line_height, Style style = {})
    {
        const NodeId id = tree.new_measured_leaf(style);
        // grow_to must run before the writes below, since the tables only reach as far as the
        // highest leaf index seen so far.
        grow_to(id);
        text_chars[id.index] = chars;
        control_size[id.index] = {0.0f, line_height};
        return id;
    }
    // Leaves text_chars at 0, which is what makes measure treat this leaf as a control of fixed
    // natural size.
    NodeId control(Size natural)
    {
        const NodeId id = tree.new_measured_leaf({});
        grow_to(id);
        control_size[id.index] = natural;
        return id;
    }
    NodeId node(const Style& style, const std::vector<NodeId>& children)
    {
        return tree.new_with_children(style, children);
    }
    // Containers made by node() get no entries of their own; their slots appear only as padding
    // when a later leaf with a higher index grows the tables, so measure must only be handed ids
    // of leaves made by text or control.
    void grow_to(NodeId id)
    {
        if (text_chars.size() <= id.index) {
            text_chars.resize(id.index + 1, 0);
            control_size.resize(id.index + 1);
        }
    }

    // Counts the call, then answers a control with its natural size for any dimension the solver
    // does not already know.
    Size measure(NodeId id, KnownSize known, AvailableSize available)
    {
        ++measure_calls;
        const int chars = text_chars[id.index];
        const Size natural = control_size[id.index];
        if (chars == 0) {
            return {known.width.value_or(natural.width), known.height.value_or(natural.height)};
        }
        // Text is one line of 7 px per character; it wraps to a limit taken from the known width,
        // else a definite available width, else 70 for min-content, else no limit for max-content.
        const float full = 7.0f * static_cast<float>(chars);
        float limit = std::numeric_limits<float>::infinity();
        if (known.width) {
            limit = *known.width;
        } else if (available.width.is_definite()) {
            limit = available.width.value;
        } else if (available.width.kind == AvailableSpace::Kind::MinContent) {
            limit = 70.0f;  // the longest word
        }
        // Never narrower than 70 unless the whole text is shorter. Example: 24 characters are 168
        // wide; offered 100, the width is 100 and ceil(1.68) gives 2 lines, so with a 28 px line
        // the height is 56; at min-content the width is 70 and the text takes 3 lines.
        const float width = std::min(full, std::max(limit, 70.0f));
        const float lines = std::ceil(full / width);
        return {known.width.value_or(width), known.height.value_or(lines * natural.height)};
    }
};

// Creates the whole tree once; the benchmarks then lay out the same nodes over and over. The
// sidebar holds 73 nodes (search field, five headings, 22 rows of three nodes, the sidebar
// itself), the scroller side 260 (eight cards of 32, two header texts, the page, the scroller),
// plus the root: 334 in all.
void build(Page& p)
{
    constexpr auto pt = &Dimension::points;
    constexpr auto pct = &Dimension::percent;

    // Sidebar: search field, then five groups of section rows (icon and name).
    std::vector<NodeId> side{p.control({240, 32})};
    // Rows per group, adding up to 22. Names cycle through 8, 13, 18, 9 and 14 characters as r
    // runs from 0 to 4.
    const int groups[] = {5, 4, 5, 4, 4};
    for (int g = 0; g < 5; ++g) {
        side.push_back(p.text(12, 16, {.margin = {8, 0, 12, 4}}));
        for (int r = 0; r < groups[g]; ++r) {
            side.push_back(p.node(
                {.min_height = pt(36), .padding = Edges::symmetric(12, 6), .gap = 10, .align_items = Align::Center},
                {p.control({20, 20}), p.text(8 + (r * 5) % 14, 18, {.flex_shrink = 1})}));
        }
    }
    // Fixed at 264 and not allowed to shrink, so width changes in the resize benchmark go to the
    // scroller side.
    const NodeId sidebar = p.node({.direction = FlexDirection::Column,
                                   .width = pt(264),
                                   .padding = Edges::all(12),
                                   .gap = 2,
                                   .flex_shrink = 0,
                                   .overflow_y = Overflow::Scroll},
                                  side);

    // Page: header, then cards of setting rows.
    std::vector<NodeId> cards{p.text(24, 28), p.text(120, 18)};
    // Each card is a title plus five rows; each row is a column of two labels, a spacer and a
    // control, six nodes per row.
    for (int c = 0; c < 8; ++c) {
        std::vector<NodeId> rows{p.text(18, 20)};
        for (int r = 0; r < 5; ++r) {
            // Title and caption lengths vary with card and row so neighbouring rows wrap
            // differently: card 2, row 3 has a 15-character title and a 36-character caption.
            const NodeId labels = p.node({.direction = FlexDirection::Column, .gap = 2, .flex_shrink = 1},
                                         {p.text(10 + (c + r) % 20, 18), p.text(30 + (c * r) % 70, 16)});
            // Zero basis with grow 1 makes the spacer take whatever width the labels and control
            // leave, pushing the control to the row's end.
            const NodeId spacer = p.node({.flex_grow = 1, .flex_basis = pt(0)}, {});
            // Controls cycle by r % 3: rows 0 and 3 get 44 by 24, rows 1 and 4 get 180 by 32, row
            // 2 gets 96 by 32.
            const Size natural = (r % 3 == 0) ? Size{44, 24} : (r % 3 == 1) ? Size{180, 32} : Size{96, 32};
            rows.push_back(p.node(
                {.min_height = pt(40), .padding = Edges::symmetric(16, 8), .gap = 12, .align_items = Align::Center},
                {labels, spacer, p.control(natural)}));
        }
        cards.push_back(p.node({.direction = FlexDirection::Column, .padding = Edges::all(16), .gap = 8}, rows));
    }
    // Fills the scroller up to 1040 px; past that the scroller's centre alignment places it in the
    // middle.
    const NodeId page = p.node({.direction = FlexDirection::Column,
                                .width = pct(1.0),
                                .max_width = pt(1040),
                                .padding = Edges::all(24),
                                .gap = 24},
                               cards);
    // Grow 1 from zero basis gives the scroller all of the root's width left after the 264 px
    // sidebar.
    const NodeId scroller = p.node({.direction = FlexDirection::Column,
                                    .flex_grow = 1,
                                    .flex_basis = pt(0),
                                    .align_items = Align::Center,
                                    .overflow_y = Overflow::Scroll},
                                   {page});
    p.root = p.node({.width = pct(1.0), .height = pct(1.0)}, {sidebar, scroller});
}

// The tree is built once outside the timed loop, so each iteration times only compute_layout on
// the same 1280 by 800 window.
void BM_SettingsPageLayout(benchmark::State& state)
{
    Page p;
    build(p);
    // Captures p by reference; p outlives every layout in this function.
    const MeasureFn measure = [&p](NodeId id, KnownSize k, AvailableSize a) { return p.measure(id, k, a); };
    const AvailableSize window{AvailableSpace::definite(1280), AvailableSpace::definite(800)};
    for (auto _ : state) {
        p.tree.compute_layout(p.root, window, measure);
        benchmark::DoNotOptimize(p.tree.layout(p.root));
    }
    state.counters["nodes"] = static_cast<double>(p.tree.node_count());
    // measure_calls sums over all iterations, so dividing by the iteration count gives the average
    // per layout; max with 1 keeps the division defined if no iteration ran.
    state.counters["measures_per_layout"] =
        static_cast<double>(p.measure_calls) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_SettingsPageLayout);

// A window being resized: every layout sees a new width.
void BM_SettingsPageResize(benchmark::State& state)
{
    Page p;
    build(p);
    const MeasureFn measure = [&p](NodeId id, KnownSize k, AvailableSize a) { return p.measure(id, k, a); };
    float width = 720.0f;
    for (auto _ : state) {
        // Steps of 7 px run 727, 734, up to 1602, after which the width drops back to 720, so a
        // cycle has 127 widths and consecutive layouts never share a width.
        width = width >= 1600.0f ? 720.0f : width + 7.0f;
        p.tree.compute_layout(p.root, {AvailableSpace::definite(width), AvailableSpace::definite(800)}, measure);
        benchmark::DoNotOptimize(p.tree.layout(p.root));
    }
}
BENCHMARK(BM_SettingsPageResize);

}  // namespace
