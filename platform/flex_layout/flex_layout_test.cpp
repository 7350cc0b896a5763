/*
 * Tests the flex layout solver against boxes worked out by hand. Scene builds trees whose nodes
 * have names and whose measured leaves are either fake word-wrapped texts or fixed-size widgets,
 * and it records every measure call of the latest layout. Most behaviour is checked as a table:
 * each LayoutCase builds a tree, lays it out in the given space and compares the listed nodes'
 * boxes, with positions inside the parent's box. The remaining tests inspect the recorded measure
 * calls, pixel rounding, and how bad trees and bad inputs are handled.
 */
#include "flex_layout/flex_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace flex_layout {

// Printed by gtest when a layout differs.
void PrintTo(const Layout& l, std::ostream* os)
{
    *os << "{x " << l.x << ", y " << l.y << ", w " << l.width << ", h " << l.height << "}";
}

namespace {

// Shorthands for building Dimension values; percentages are fractions, so pct(0.5) is half.
constexpr auto pt = &Dimension::points;
constexpr auto pct = &Dimension::percent;

AvailableSize definite(float w, float h) { return {AvailableSpace::definite(w), AvailableSpace::definite(h)}; }
// Leaves the height as max-content so containers take the height of their content.
AvailableSize width_only(float w) { return {AvailableSpace::definite(w), AvailableSpace::max_content()}; }

// A fake text of `words` words, each 40 wide with 10 between them, in lines 20 high, wrapped greedily to the known
// width, else to the definite available width; min-content puts every word on its own line.
Size measure_words(int words, KnownSize known, AvailableSize available)
{
    float limit = std::numeric_limits<float>::infinity();
    if (known.width) {
        limit = *known.width;
    } else if (available.width.is_definite()) {
        limit = available.width.value;
    } else if (available.width.kind == AvailableSpace::Kind::MinContent) {
        // A limit of 0 breaks before every word but the first, so min-content of 10 words is 40 by
        // 200.
        limit = 0.0f;
    }
    float widest = 0.0f;
    float line = 0.0f;
    // No words means no lines, so an empty text measures 0 by 0.
    int lines = words > 0 ? 1 : 0;
    for (int i = 0; i < words; ++i) {
        // A line breaks when the next word with its gap would pass the limit, but never while the
        // line is still empty, so a word wider than the limit still gets a line. With 10 words and
        // a limit of 300 the first line runs 40, 90 up to 290, and 340 would pass, so six words
        // fit per line: 2 lines, 290 wide, 40 high.
        if (line > 0.0f && line + 50.0f > limit) {
            widest = std::max(widest, line);
            line = 0.0f;
            ++lines;
        }
        line += line > 0.0f ? 50.0f : 40.0f;
    }
    widest = std::max(widest, line);
    // Known dimensions are returned as given; only the missing ones come from the wrapping.
    return {known.width.value_or(widest), known.height.value_or(20.0f * static_cast<float>(lines))};
}

// One recorded call of the measure function, compared field by field by the CallWith matcher.
struct MeasureCall {
    std::uint32_t node;
    KnownSize known;
    AvailableSize available;
};

// A tree whose nodes have names, with fake texts and fixed-size widgets as measured leaves.
class Scene {
public:
    // Registers the name; a repeated name points to the newest node, and id() then finds only that
    // one.
    NodeId box(const std::string& name, const Style& style, std::initializer_list<NodeId> children = {})
    {
        const NodeId id = tree.new_with_children(style, std::vector<NodeId>(children));
        names_[name] = id;
        return id;
    }
    NodeId text(const std::string& name, const Style& style, int words)
    {
        const NodeId id = tree.new_measured_leaf(style);
        names_[name] = id;
        // Only text and widget register a measure function, keyed by node index.
        measures_[id.index] = [words](KnownSize k, AvailableSize a) { return measure_words(words, k, a); };
        return id;
    }
    NodeId widget(const std::string& name, const Style& style, Size natural)
    {
        const NodeId id = tree.new_measured_leaf(style);
        names_[name] = id;
        measures_[id.index] = [natural](KnownSize k, AvailableSize) {
            return Size{k.width.value_or(natural.width), k.height.value_or(natural.height)};
        };
        return id;
    }
    // calls is cleared first, so it holds only this layout's calls. measures_.at throws
    // std::out_of_range for a node that is not a text or widget, so a measure call for any other
    // node fails the test.
    void layout(NodeId root, AvailableSize available, bool round = true)
    {
        calls.clear();
        tree.compute_layout(
            root, available,
            [this](NodeId node, KnownSize known, AvailableSize space) {
                calls.push_back({node.index, known, space});
                return measures_.at(node.index)(known, space);
            },
            round);
    }
    // Throws std::out_of_range for a name never registered, which fails the test instead of
    // reading a wrong node.
    [[nodiscard]] NodeId id(const std::string& name) const { return names_.at(name); }
    [[nodiscard]] const Layout& at(const std::string& name) const { return tree.layout(id(name)); }

    Tree tree;
    std::vector<MeasureCall> calls;

private:
    std::map<std::string, NodeId> names_;
    std::map<std::uint32_t, std::function<Size(KnownSize, AvailableSize)>> measures_;
};

struct LayoutCase {
    std::string name;
    std::function<NodeId(Scene&)> build;  // returns the root
    AvailableSize available;
    // Only the listed nodes are compared; the others may take any box.
    std::vector<std::pair<std::string, Layout>> expected;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, PlacesEveryNode)
{
    const LayoutCase& c = GetParam();
    Scene scene;
    const NodeId root = c.build(scene);
    scene.layout(root, c.available);
    for (const auto& [name, expected] : c.expected) {
        EXPECT_EQ(scene.at(name), expected) << "node " << name;
    }
}

// Two items 50 wide in a row 400 wide, distributed by `justify`.
LayoutCase justify_case(std::string name, Justify justify, float x_a, float x_b, float row_width = 400.0f)
{
    // Free space is 400 - 100 = 300: start gives 0 and 50, end 300 and 350, centre 150 and 200,
    // space-between 0 and 350, space-around puts 75 on each side of each item (75 and 275),
    // space-evenly makes three gaps of 100 (100 and 250). In a row of 60 the free space is -40:
    // space-between falls back to the start, space-around centres at -20 and 30.
    return {std::move(name),
            [justify](Scene& s) {
                return s.box(
                    "root", {.justify = justify},
                    {s.box("a", {.width = pt(50), .flex_shrink = 0}), s.box("b", {.width = pt(50), .flex_shrink = 0})});
            },
            definite(row_width, 10),
            {{"a", {x_a, 0, 50, 10}}, {"b", {x_b, 0, 50, 10}}}};
}

// Each expected Layout is x, y, width, height, placed within the parent's box and in whole pixels,
// since Scene::layout rounds by default.
const std::vector<LayoutCase> kLayoutCases = {
    // Row and column basics.
    {"row_places_children_in_order_and_stretches_them",
     [](Scene& s) { return s.box("root", {}, {s.box("a", {.width = pt(100)}), s.box("b", {.width = pt(50)})}); },
     definite(400, 100),
     {{"root", {0, 0, 400, 100}}, {"a", {0, 0, 100, 100}}, {"b", {100, 0, 50, 100}}}},
    {"column_stacks_children_and_stretches_their_width",
     [](Scene& s) {
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("a", {.height = pt(30)}), s.box("b", {.height = pt(20)})});
     },
     definite(400, 100),
     {{"a", {0, 0, 400, 30}}, {"b", {0, 30, 400, 20}}}},
    {"padding_insets_and_gap_separates",
     [](Scene& s) {
         // The expected values read the padding as left 10, right 20, top 5, bottom 15: a sits at
         // (10, 5) and is 100 - 5 - 15 = 80 high, and b starts at 10 + 50 + 8 = 68.
         return s.box("root", {.padding = {10, 20, 5, 15}, .gap = 8},
                      {s.box("a", {.width = pt(50)}), s.box("b", {.width = pt(60)})});
     },
     definite(400, 100),
     {{"a", {10, 5, 50, 80}}, {"b", {68, 5, 60, 80}}}},
    {"margins_offset_items_and_reduce_the_stretch",
     [](Scene& s) {
         // Margins in the same order: a sits at (5, 7) and is stretched to 100 - 7 - 2 = 91; b
         // starts after a's right margin, at 5 + 50 + 3 = 58.
         return s.box("root", {},
                      {s.box("a", {.width = pt(50), .margin = {5, 3, 7, 2}}), s.box("b", {.width = pt(20)})});
     },
     definite(400, 100),
     {{"a", {5, 7, 50, 91}}, {"b", {58, 0, 20, 100}}}},
    {"root_margins_and_stretch",
     [](Scene& s) { return s.box("root", {.margin = Edges::all(10)}); },
     definite(400, 300),
     {{"root", {10, 10, 380, 280}}}},
    {"root_that_does_not_stretch_takes_its_content_size",
     [](Scene& s) {
         // A root that is not stretched takes its child's 30 by 10 instead of the 400 by 300
         // offered.
         return s.box("root", {.align_self = Align::Center}, {s.box("a", {.width = pt(30), .height = pt(10)})});
     },
     definite(400, 300),
     {{"root", {0, 0, 30, 10}}}},

    // Percentages.
    {"percent_of_the_parent_inner_size",
     [](Scene& s) {
         // symmetric(0, 20) leaves an inner box of 400 by 200: a is half of 400 and a quarter of
         // 200, b a quarter of 400 and stretched to 200.
         return s.box("root", {.padding = Edges::symmetric(0, 20)},
                      {s.box("a", {.width = pct(0.5), .height = pct(0.25)}), s.box("b", {.width = pct(0.25)})});
     },
     definite(400, 240),
     {{"a", {0, 20, 200, 50}}, {"b", {200, 20, 100, 200}}}},
    {"percent_against_an_indefinite_size_is_auto",
     [](Scene& s) {
         // With height max-content, a's 50% has nothing to resolve against and acts as auto,
         // taking a1's 30; b's 50% width resolves against the definite 400.
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("a", {.height = pct(0.5)}, {s.box("a1", {.height = pt(30)})}),
                       s.box("b", {.width = pct(0.5)})});
     },
     width_only(400),
     {{"root", {0, 0, 400, 30}}, {"a", {0, 0, 400, 30}}, {"b", {0, 30, 200, 0}}}},
    {"root_percent_of_the_available_size",
     [](Scene& s) { return s.box("root", {.width = pct(0.5), .height = pct(1.0)}); },
     definite(400, 300),
     {{"root", {0, 0, 200, 300}}}},
    {"page_container_keeps_its_max_width_and_centres",
     [](Scene& s) {
         // 1040 wide in 1280 leaves 240, half of it on each side.
         return s.box("root", {.direction = FlexDirection::Column, .align_items = Align::Center},
                      {s.box("page", {.width = pct(1.0), .height = pt(100), .max_width = pt(1040)})});
     },
     definite(1280, 800),
     {{"page", {120, 0, 1040, 100}}}},

    // Minimum and maximum sizes.
    {"min_and_max_on_the_main_axis",
     [](Scene& s) {
         // a's 500 is clamped to 300 and b's 50 raised to 80; 380 fits in 400, so nothing flexes.
         return s.box("root", {},
                      {s.box("a", {.width = pt(500), .max_width = pt(300)}),
                       s.box("b", {.width = pt(50), .min_width = pt(80)})});
     },
     definite(400, 100),
     {{"a", {0, 0, 300, 100}}, {"b", {300, 0, 80, 100}}}},
    {"min_and_max_on_the_cross_axis_min_wins",
     [](Scene& s) {
         // Stretch is bounded too, so a stops at 120. For c the min of 90 beats the max of 60.
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("a", {.height = pt(10), .max_width = pt(120)}), s.box("b", {.min_height = pt(40)}),
                       s.box("c", {.width = pt(50), .height = pt(10), .min_width = pt(90), .max_width = pt(60)})});
     },
     definite(400, 300),
     {{"a", {0, 0, 120, 10}}, {"b", {0, 10, 400, 40}}, {"c", {0, 50, 90, 10}}}},
    {"max_width_limits_the_width_text_wraps_to",
     [](Scene& s) {
         // The text wraps at 300 into two lines of at most 290, and box then takes that 290, not
         // its max of 300: (1000 - 290) / 2 = 355.
         return s.box("root", {.direction = FlexDirection::Column, .align_items = Align::Center},
                      {s.box("box", {.direction = FlexDirection::Column, .max_width = pt(300)},
                             {s.text("t", {}, 10)})});
     },
     width_only(1000),
     {{"box", {355, 0, 290, 40}}, {"t", {0, 0, 290, 40}}}},
    {"padding_is_the_smallest_a_box_can_be",
     [](Scene& s) {
         // Padding of 12 on each side outweighs both the width of 10 and the max of 5.
         return s.box("root", {}, {s.box("a", {.width = pt(10), .max_width = pt(5), .padding = Edges::all(12)})});
     },
     definite(400, 100),
     {{"a", {0, 0, 24, 100}}}},

    // Grow, shrink and basis.
    {"grow_shares_free_space_by_factor",
     [](Scene& s) {
         // 200 free, split 1:3, adds 50 and 150 to the 100 bases.
         return s.box("root", {},
                      {s.box("a", {.width = pt(100), .flex_grow = 1}),
                       s.box("b", {.width = pt(100), .flex_grow = 3})});
     },
     definite(400, 100),
     {{"a", {0, 0, 150, 100}}, {"b", {150, 0, 250, 100}}}},
    {"grow_stops_at_max_and_the_rest_flexes_on",
     [](Scene& s) {
         // Both start from empty content at 0 and would get 200 each; a freezes at 120 and b takes
         // the other 280.
         return s.box("root", {},
                      {s.box("a", {.max_width = pt(120), .flex_grow = 1}), s.box("b", {.flex_grow = 1})});
     },
     definite(400, 100),
     {{"a", {0, 0, 120, 100}}, {"b", {120, 0, 280, 100}}}},
    {"grow_factors_below_one_leave_space_unused",
     [](Scene& s) {
         // Grow factors summing to 0.5 hand out only half of the 400 free: 100 each, and 200 stays
         // unused.
         return s.box("root", {}, {s.box("a", {.flex_grow = 0.25f}), s.box("b", {.flex_grow = 0.25f})});
     },
     definite(400, 100),
     {{"a", {0, 0, 100, 100}}, {"b", {100, 0, 100, 100}}}},
    {"shrink_weights_by_factor_and_base_size",
     [](Scene& s) {
         // Shrink is weighted by factor times base size, 200 against 600, so the 100 of overflow
         // is taken as 25 from a and 75 from b.
         return s.box("root", {},
                      {s.box("a", {.width = pt(200)}), s.box("b", {.width = pt(200), .flex_shrink = 3})});
     },
     definite(300, 100),
     {{"a", {0, 0, 175, 100}}, {"b", {175, 0, 125, 100}}}},
    {"shrink_stops_at_min",
     [](Scene& s) {
         // a freezes at its min of 190, so b absorbs the rest of the overflow and ends at 110.
         return s.box("root", {},
                      {s.box("a", {.width = pt(200), .min_width = pt(190)}), s.box("b", {.width = pt(200)})});
     },
     definite(300, 100),
     {{"a", {0, 0, 190, 100}}, {"b", {190, 0, 110, 100}}}},
    {"shrink_zero_keeps_the_size",
     [](Scene& s) {
         return s.box("root", {},
                      {s.box("a", {.width = pt(200), .flex_shrink = 0}), s.box("b", {.width = pt(200)})});
     },
     definite(300, 100),
     {{"a", {0, 0, 200, 100}}, {"b", {200, 0, 100, 100}}}},
    {"basis_overrides_width",
     [](Scene& s) {
         // The bases 100 and 200 replace the widths; the 100 left over is split evenly, giving 150
         // and 250.
         return s.box("root", {},
                      {s.box("a", {.width = pt(300), .flex_grow = 1, .flex_basis = pt(100)}),
                       s.box("b", {.flex_grow = 1, .flex_basis = pt(200)})});
     },
     definite(400, 100),
     {{"a", {0, 0, 150, 100}}, {"b", {150, 0, 250, 100}}}},
    {"percent_basis_and_zero_basis_spacer",
     [](Scene& s) {
         // a's half of 400 is 200, c keeps 40, and the zero-basis spacer takes the 160 between
         // them.
         return s.box("root", {},
                      {s.box("a", {.flex_basis = pct(0.5)}),
                       s.box("spacer", {.flex_grow = 1, .flex_basis = pt(0)}), s.box("c", {.width = pt(40)})});
     },
     definite(400, 100),
     {{"a", {0, 0, 200, 100}}, {"spacer", {200, 0, 160, 100}}, {"c", {360, 0, 40, 100}}}},
    {"column_grow_fills_the_height",
     [](Scene& s) {
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("header", {.height = pt(50)}), s.box("body", {.flex_grow = 1})});
     },
     definite(400, 300),
     {{"header", {0, 0, 400, 50}}, {"body", {0, 50, 400, 250}}}},
    {"zero_basis_text_keeps_its_min_content_width",
     [](Scene& s) {
         // The text grows from zero but cannot go below its min-content width of 40 (one word), so
         // the row overflows to 320; one word per line makes 10 lines, 200 high, which b stretches
         // to.
         return s.box("root", {},
                      {s.text("t", {.flex_grow = 1, .flex_basis = pt(0)}, 10),
                       s.box("b", {.width = pt(280), .flex_shrink = 0})});
     },
     width_only(300),
     {{"t", {0, 0, 40, 200}}, {"b", {40, 0, 280, 200}}}},

    // Cross-axis alignment.
    {"align_items_and_align_self",
     [](Scene& s) {
         // Centre puts a 20-high item at (100 - 20) / 2 = 40. Stretch fills only an item with no
         // height of its own, so sized stays 20 high at the top.
         return s.box("root", {.align_items = Align::Center},
                      {s.box("center", {.width = pt(50), .height = pt(20)}),
                       s.box("end", {.width = pt(50), .height = pt(20), .align_self = Align::End}),
                       s.box("start", {.width = pt(50), .height = pt(20), .align_self = Align::Start}),
                       s.box("stretch", {.width = pt(50), .align_self = Align::Stretch}),
                       s.box("sized", {.width = pt(50), .height = pt(20), .align_self = Align::Stretch})});
     },
     definite(400, 100),
     {{"center", {0, 40, 50, 20}},
      {"end", {50, 80, 50, 20}},
      {"start", {100, 0, 50, 20}},
      {"stretch", {150, 0, 50, 100}},
      {"sized", {200, 0, 50, 20}}}},
    {"setting_row_centres_its_children_within_its_min_height",
     [](Scene& s) {
         // The row is 40 from its min height. label is 140 wide and centred at y 10; the spacer
         // gets 600 - 24 padding - 140 - 44 - 16 of gaps = 376 and, being empty, sits centred with
         // height 0; toggle starts at 160 + 376 + 8 = 544.
         return s.box(
             "root", {.direction = FlexDirection::Column},
             {s.box("row", {.min_height = pt(40), .padding = Edges::symmetric(12, 0), .gap = 8,
                            .align_items = Align::Center},
                    {s.text("label", {}, 3), s.box("spacer", {.flex_grow = 1}),
                     s.widget("toggle", {}, {44, 24})})});
     },
     width_only(600),
     {{"row", {0, 0, 600, 40}},
      {"label", {12, 10, 140, 20}},
      {"spacer", {160, 20, 376, 0}},
      {"toggle", {544, 8, 44, 24}}}},

    // Main-axis distribution.
    justify_case("justify_start", Justify::Start, 0, 50),
    justify_case("justify_end", Justify::End, 300, 350),
    justify_case("justify_center", Justify::Center, 150, 200),
    justify_case("justify_space_between", Justify::SpaceBetween, 0, 350),
    justify_case("justify_space_around", Justify::SpaceAround, 75, 275),
    justify_case("justify_space_evenly", Justify::SpaceEvenly, 100, 250),
    justify_case("space_between_without_room_starts_at_the_start", Justify::SpaceBetween, 0, 50, 60),
    justify_case("space_around_without_room_centres", Justify::SpaceAround, -20, 30, 60),

    // Wrapping.
    {"wrap_breaks_lines_with_gap_and_cross_gap",
     [](Scene& s) {
         // 80 + 10 + 80 = 170 fits in 200 but adding c needs 260, so c opens a second line at 30 +
         // 5 = 35, and the container is 65 high.
         const Style item{.width = pt(80), .height = pt(30)};
         return s.box("root", {.wrap = FlexWrap::Wrap, .gap = 10, .cross_gap = 5},
                      {s.box("a", item), s.box("b", item), s.box("c", item)});
     },
     width_only(200),
     {{"root", {0, 0, 200, 65}}, {"a", {0, 0, 80, 30}}, {"b", {90, 0, 80, 30}}, {"c", {0, 35, 80, 30}}}},
    {"wrap_stretches_items_to_their_line",
     [](Scene& s) {
         // Each line is as tall as its tallest item: b stretches to line one's 30; line two is 20,
         // so the total is 30 + 5 + 20 = 55.
         return s.box("root", {.wrap = FlexWrap::Wrap, .gap = 10, .cross_gap = 5},
                      {s.box("a", {.width = pt(80), .height = pt(30)}), s.box("b", {.width = pt(80)}),
                       s.box("c", {.width = pt(80), .height = pt(20)})});
     },
     width_only(200),
     {{"root", {0, 0, 200, 55}}, {"b", {90, 0, 80, 30}}, {"c", {0, 35, 80, 20}}}},
    {"wrapped_lines_each_flex_on_their_own",
     [](Scene& s) {
         // Line one's 40 free makes a and b 100 each; c alone on line two grows to the full 200.
         const Style item{.width = pt(80), .height = pt(10), .flex_grow = 1};
         return s.box("root", {.wrap = FlexWrap::Wrap}, {s.box("a", item), s.box("b", item), s.box("c", item)});
     },
     width_only(200),
     {{"a", {0, 0, 100, 10}}, {"b", {100, 0, 100, 10}}, {"c", {0, 10, 200, 10}}}},

    // Display none.
    {"display_none_takes_no_space_and_no_gap",
     [](Scene& s) {
         // The hidden box and its child get all-zero boxes and no gap is put before b, so b starts
         // at 0 and c at 50 + 10 = 60.
         return s.box("root", {.gap = 10},
                      {s.box("hidden", {.display = Display::None, .width = pt(100)},
                             {s.box("inside", {.width = pt(10)})}),
                       s.box("b", {.width = pt(50)}), s.box("c", {.width = pt(50)})});
     },
     definite(400, 100),
     {{"hidden", {0, 0, 0, 0}}, {"inside", {0, 0, 0, 0}}, {"b", {0, 0, 50, 100}}, {"c", {60, 0, 50, 100}}}},

    // Containers sized by their content.
    {"nested_row_sizes_to_its_content",
     [](Scene& s) {
         // The row is 2 + 30 + 5 + 40 + 2 = 79 wide and 2 + 20 + 2 = 24 high; x is stretched to
         // y's 20.
         return s.box("root", {.direction = FlexDirection::Column, .align_items = Align::Start},
                      {s.box("row", {.padding = Edges::all(2), .gap = 5},
                             {s.box("x", {.width = pt(30)}, {s.box("x1", {.height = pt(10)})}),
                              s.box("y", {.width = pt(40), .height = pt(20)})})});
     },
     definite(400, 300),
     {{"row", {0, 0, 79, 24}}, {"x", {2, 2, 30, 20}}, {"y", {37, 2, 40, 20}}}},
    {"nested_column_sizes_to_its_content",
     [](Scene& s) {
         // The column is as wide as its widest item, j's child of 35; i keeps its set width of 20
         // while j stretches to 35.
         return s.box("root", {},
                      {s.box("col", {.direction = FlexDirection::Column},
                             {s.box("i", {.width = pt(20), .height = pt(10)}),
                              s.box("j", {.height = pt(15)}, {s.box("j1", {.width = pt(35)})})}),
                       s.box("after", {.width = pt(10)})});
     },
     width_only(400),
     {{"root", {0, 0, 400, 25}},
      {"col", {0, 0, 35, 25}},
      {"i", {0, 0, 20, 10}},
      {"j", {0, 10, 35, 15}},
      {"after", {35, 0, 10, 25}}}},
    {"rows_in_a_centred_column_fit_their_content_into_the_width_offered",
     [](Scene& s) {
         // The long text's max-content of 490 shrinks to the 300 offered and wraps into two lines;
         // the short text's 90 is centred at (300 - 90) / 2 = 105.
         return s.box("root", {.direction = FlexDirection::Column, .align_items = Align::Center},
                      {s.box("long", {}, {s.text("t", {}, 10)}), s.box("short", {}, {s.text("u", {}, 2)})});
     },
     width_only(300),
     {{"long", {0, 0, 300, 40}}, {"t", {0, 0, 300, 40}}, {"short", {105, 40, 90, 20}}}},

    // Measured text leaves.
    {"text_wraps_to_the_width_it_is_stretched_to",
     [](Scene& s) { return s.box("root", {.direction = FlexDirection::Column}, {s.text("t", {}, 10)}); },
     width_only(400),
     {{"root", {0, 0, 400, 40}}, {"t", {0, 0, 400, 40}}}},
    {"text_shrinks_in_a_row_and_wraps",
     [](Scene& s) {
         // The text shrinks from 490 to 200, where four words fit per line, so 10 words take 3
         // lines, 60 high; b is stretched to match.
         return s.box("root", {}, {s.text("t", {}, 10), s.box("b", {.width = pt(100), .flex_shrink = 0})});
     },
     width_only(300),
     {{"t", {0, 0, 200, 60}}, {"b", {200, 0, 100, 60}}}},
    {"text_padding_is_outside_the_measured_content",
     [](Scene& s) {
         // Padding of 5 leaves 390 for the text, which eight words fill exactly, so 2 lines: 40
         // plus 10 of padding.
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.text("t", {.padding = Edges::all(5)}, 10)});
     },
     width_only(400),
     {{"t", {0, 0, 400, 50}}}},

    // Scrolling.
    {"scroll_axis_leaves_content_at_its_own_height",
     [](Scene& s) {
         // The scroller is bounded to 300 - 50 = 250 while its children keep their own heights, so
         // more starts at 1000.
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("header", {.height = pt(50), .flex_shrink = 0}),
                       s.box("scroller", {.direction = FlexDirection::Column, .flex_grow = 1,
                                          .overflow_y = Overflow::Scroll},
                             {s.box("page", {.height = pt(1000)}), s.box("more", {.height = pt(10)})})});
     },
     definite(400, 300),
     {{"scroller", {0, 50, 400, 250}}, {"page", {0, 0, 400, 1000}}, {"more", {0, 1000, 400, 10}}}},
    {"without_scroll_the_content_holds_the_container_open",
     [](Scene& s) {
         // Without scroll, plain does not shrink below its content and ends 1000 high, past the
         // root's 300.
         return s.box("root", {.direction = FlexDirection::Column},
                      {s.box("header", {.height = pt(50), .flex_shrink = 0}),
                       s.box("plain", {.direction = FlexDirection::Column, .flex_grow = 1},
                             {s.box("page", {}, {s.box("tall", {.height = pt(1000)})})})});
     },
     definite(400, 300),
     {{"plain", {0, 50, 400, 1000}}, {"page", {0, 0, 400, 1000}}}},
    {"scroll_content_still_grows_to_fill_the_viewport",
     [](Scene& s) {
         // Scrolling does not stop grow: fill takes the 250 left in the 300 viewport.
         return s.box("root", {.direction = FlexDirection::Column, .overflow_y = Overflow::Scroll},
                      {s.box("a", {.height = pt(50)}), s.box("fill", {.flex_grow = 1})});
     },
     definite(400, 300),
     {{"fill", {0, 50, 400, 250}}}},

    // Pixel rounding.
    {"rounding_keeps_neighbours_touching",
     [](Scene& s) {
         // Each third is 33.33; rounding the edges 0, 33.33, 66.67 and 100 gives 0, 33, 67 and
         // 100, so the widths come out 33, 34 and 33 with no gap between neighbours.
         const Style third{.flex_grow = 1};
         return s.box("root", {}, {s.box("a", third), s.box("b", third), s.box("c", third)});
     },
     definite(100, 10),
     {{"a", {0, 0, 33, 10}}, {"b", {33, 0, 34, 10}}, {"c", {67, 0, 33, 10}}}},
};

// Case names become test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutTable, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// ---- measured leaves ----

MATCHER_P3(CallWith, node, known, available, "")
{
    // KnownSize and AvailableSize are compared with ==, so a call matches only when every field is
    // equal.
    return arg.node == node && arg.known == known && arg.available == available;
}

// In a column the text is stretched to 400, so the one call carries that width as known, with 400
// definite and max-content height as the space; ElementsAre also fails on any second call.
TEST(Measure, LeafGetsTheKnownWidthAndTheSpaceTheParentOffers)
{
    Scene s;
    const NodeId text = s.text("t", {}, 10);
    const NodeId root = s.box("root", {.direction = FlexDirection::Column}, {text});
    s.layout(root, width_only(400));
    EXPECT_THAT(s.calls, testing::ElementsAre(
                             CallWith(text.index, (KnownSize{400.0f, std::nullopt}),
                                      (AvailableSize{AvailableSpace::definite(400), AvailableSpace::max_content()}))));
}

// As a root with min-content width each word takes a line, 40 by 200; with max-content width all
// ten words fit one line of 40 + 9 * 50 = 490.
TEST(Measure, LeafAsRootReportsItsMinAndMaxContentSize)
{
    Scene s;
    const NodeId text = s.text("t", {}, 10);
    s.layout(text, {AvailableSpace::min_content(), AvailableSpace::max_content()});
    EXPECT_EQ(s.at("t"), (Layout{0, 0, 40, 200}));
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].available.width, AvailableSpace::min_content());
    EXPECT_EQ(s.calls[0].known, KnownSize{});

    s.layout(text, {AvailableSpace::max_content(), AvailableSpace::max_content()});
    EXPECT_EQ(s.at("t"), (Layout{0, 0, 490, 20}));
}

// The three-word text is 140 at max-content; 140 + 100 fits in 1000, so no min-content question is
// asked. In 200 it must lose 40 and ends 100 wide, where two words fit per line: 2 lines, 40 high.
TEST(Measure, ContainerAsksForMinContentOnlyWhenAnItemMustShrink)
{
    Scene s;
    const NodeId text = s.text("t", {}, 3);
    const NodeId root = s.box("root", {}, {text, s.box("b", {.width = pt(100), .flex_shrink = 0})});
    s.layout(root, width_only(1000));
    for (const MeasureCall& call : s.calls) {
        EXPECT_NE(call.available.width.kind, AvailableSpace::Kind::MinContent);
    }

    s.layout(root, width_only(200));  // 140 + 100 > 200: the text shrinks, down to its longest word at most
    EXPECT_TRUE(std::ranges::any_of(
        s.calls, [](const MeasureCall& c) { return c.available.width.kind == AvailableSpace::Kind::MinContent; }));
    EXPECT_EQ(s.at("t").width, 100);
    EXPECT_EQ(s.at("t").height, 40);
}

TEST(Measure, RepeatedArgumentsAreMeasuredOncePerLayout)
{
    // Settings-like nesting: columns of rows of text; every level asks its children for sizes more than once.
    Scene s;
    std::vector<NodeId> sections;
    for (int i = 0; i < 4; ++i) {
        std::vector<NodeId> rows;
        for (int j = 0; j < 5; ++j) {
            const std::string n = std::to_string(i) + "." + std::to_string(j);
            rows.push_back(s.box("row" + n, {.min_height = pt(40), .gap = 8, .align_items = Align::Center},
                                 {s.text("label" + n, {.flex_shrink = 1}, 2 + j), s.box("sp" + n, {.flex_grow = 1}),
                                  s.widget("w" + n, {}, {44, 24})}));
        }
        // The card has no name, so only its wrapper can be looked up.
        const NodeId card = s.tree.new_with_children({.direction = FlexDirection::Column, .gap = 4}, rows);
        sections.push_back(s.box("card" + std::to_string(i), {.direction = FlexDirection::Column}, {card}));
    }
    const NodeId page = s.tree.new_with_children({.direction = FlexDirection::Column,
                                                  .max_width = pt(720),
                                                  .padding = Edges::all(24),
                                                  .gap = 24,
                                                  .flex_grow = 1},
                                                 sections);
    const NodeId root = s.box("root", {.align_items = Align::Start}, {s.box("side", {.width = pt(264)}), page});
    s.layout(root, definite(1280, 800));

    // Each call's arguments become a key, with -1 for a missing known size; a second identical key
    // means the same question was measured twice in one layout.
    std::set<std::tuple<std::uint32_t, float, float, int, float, int, float>> distinct;
    for (const MeasureCall& c : s.calls) {
        const auto key = std::tuple(c.node, c.known.width.value_or(-1), c.known.height.value_or(-1),
                                    static_cast<int>(c.available.width.kind), c.available.width.value,
                                    static_cast<int>(c.available.height.kind), c.available.height.value);
        EXPECT_TRUE(distinct.insert(key).second) << "measured twice: node " << c.node;
    }
    // label3.4 sits at the start of its row, and the page, growing in the 1016 left beside the
    // sidebar, is held to its max of 720.
    EXPECT_EQ(s.at("label3.4").x, 0);
    EXPECT_EQ(s.tree.layout(page).width, 720);
}

TEST(Measure, DeepNestingStaysCheap)
{
    // Forty levels of rows and columns that all size to their content around one text.
    Scene s;
    NodeId inner = s.text("t", {}, 5);
    for (int level = 0; level < 40; ++level) {
        const Style style{.direction = level % 2 == 0 ? FlexDirection::Row : FlexDirection::Column,
                          .padding = Edges::all(1)};
        inner = s.tree.new_with_children(style, std::vector<NodeId>{inner});
    }
    const NodeId root = s.box("root", {.align_items = Align::Start}, {inner});
    s.layout(root, width_only(1000));
    // Forty levels of nesting must still need at most 8 measure calls.
    EXPECT_LE(s.calls.size(), 8u);
    // The text is 5 words, 240 by 20, and 40 levels of padding 1 add 80 on each axis to the
    // outermost box: 320 by 100.
    EXPECT_EQ(s.at("t"), (Layout{1, 1, 240, 20}));
    EXPECT_EQ(s.tree.layout(inner), (Layout{0, 0, 320, 100}));
}

// With no measure function the content counts as 0, leaving only padding 3 + 3 on each axis; a NaN
// width and a negative height give the same 6 by 6.
TEST(Measure, NoMeasureFunctionOrABadAnswerTakesNoSpace)
{
    Tree tree;
    const NodeId leaf = tree.new_measured_leaf({.padding = Edges::all(3)});
    const NodeId root = tree.new_with_children({.align_items = Align::Start}, std::vector<NodeId>{leaf});
    tree.compute_layout(root, definite(100, 100));
    EXPECT_EQ(tree.layout(leaf), (Layout{0, 0, 6, 6}));

    tree.compute_layout(root, definite(100, 100), [](NodeId, KnownSize, AvailableSize) {
        return Size{std::numeric_limits<float>::quiet_NaN(), -5.0f};
    });
    EXPECT_EQ(tree.layout(leaf), (Layout{0, 0, 6, 6}));
}

// Narrowing from 400 to 200 changes the wrap from 2 lines to 3, and the new calls show the text
// was asked again rather than answered from the first layout.
TEST(Measure, EveryLayoutStartsFromFreshAnswers)
{
    Scene s;
    const NodeId root = s.box("root", {.direction = FlexDirection::Column}, {s.text("t", {}, 10)});
    s.layout(root, width_only(400));
    EXPECT_EQ(s.at("t").height, 40);
    s.layout(root, width_only(200));
    EXPECT_EQ(s.at("t").height, 60);
    EXPECT_FALSE(s.calls.empty());
}

// ---- rounding ----

TEST(Rounding, EdgesOfNeighboursAndDescendantsMeet)
{
    // Seven growing items share 100.6 - 0.3 = 100.3 px, about 14.33 each, starting at 0.3. Each
    // item's edges must be whole pixels, each item must start where the previous one ended, and
    // each 100% child must match its parent's rounded width.
    Tree tree;
    std::vector<NodeId> items;
    std::vector<NodeId> fills;
    for (int i = 0; i < 7; ++i) {
        fills.push_back(tree.new_leaf({.width = pct(1.0)}));
        items.push_back(tree.new_with_children({.flex_grow = 1}, std::vector<NodeId>{fills.back()}));
    }
    const NodeId root = tree.new_with_children({.padding = {0.3f, 0.0f, 0.0f, 0.0f}}, items);
    tree.compute_layout(root, definite(100.6f, 10));

    float edge = tree.layout(root).x + tree.layout(items[0]).x;
    EXPECT_EQ(edge, 0.0f);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Layout& l = tree.layout(items[i]);
        EXPECT_EQ(l.x, std::round(l.x));
        EXPECT_EQ(l.width, std::round(l.width));
        EXPECT_EQ(l.x, edge) << "item " << i;
        EXPECT_EQ(tree.layout(fills[i]), (Layout{0, 0, l.width, 10})) << "item " << i;
        edge = l.x + l.width;
    }
    EXPECT_EQ(edge, 101.0f);  // 0.3 + 100.3, rounded
}

TEST(Rounding, CanBeTurnedOff)
{
    Tree tree;
    const Style third{.flex_grow = 1};
    const NodeId a = tree.new_leaf(third);
    const NodeId b = tree.new_leaf(third);
    const NodeId c = tree.new_leaf(third);
    const NodeId root = tree.new_with_children({}, std::vector<NodeId>{a, b, c});
    // An empty measure function and round set to false leave the thirds fractional.
    tree.compute_layout(root, definite(100, 10), {}, false);
    EXPECT_FLOAT_EQ(tree.layout(b).x, 100.0f / 3.0f);
    EXPECT_FLOAT_EQ(tree.layout(b).width, 100.0f / 3.0f);
}

// ---- errors ----

TEST(Errors, ATreeWhereANodeAppearsTwiceIsRejected)
{
    Tree tree;
    const NodeId shared = tree.new_leaf({});
    const NodeId a = tree.new_with_children({}, std::vector<NodeId>{shared});
    const NodeId b = tree.new_with_children({}, std::vector<NodeId>{shared});
    const NodeId root = tree.new_with_children({}, std::vector<NodeId>{a, b});
    // shared has two parents here, which compute_layout rejects.
    EXPECT_THROW(tree.compute_layout(root, definite(10, 10)), std::invalid_argument);

    tree.add_child(shared, a);  // a cycle: a -> shared -> a
    EXPECT_THROW(tree.compute_layout(a, definite(10, 10)), std::invalid_argument);
}

TEST(Errors, UnknownRootIsRejected)
{
    Tree tree;
    // Neither id names a node in an empty tree.
    EXPECT_THROW(tree.compute_layout(NodeId{}, definite(10, 10)), std::out_of_range);
    EXPECT_THROW(tree.compute_layout(NodeId{3}, definite(10, 10)), std::out_of_range);
}

TEST(Errors, UnusableAvailableSpaceFallsBackToTheNaturalSize)
{
    Tree tree;
    const NodeId child = tree.new_leaf({.width = pt(30), .height = pt(20)});
    const NodeId root = tree.new_with_children({}, std::vector<NodeId>{child});
    // An infinite definite width acts as no limit, so the root takes its child's 30; the negative
    // height gives a root 0 high, while the child keeps its own 20.
    tree.compute_layout(
        root, {AvailableSpace::definite(std::numeric_limits<float>::infinity()), AvailableSpace::definite(-50)});
    EXPECT_EQ(tree.layout(root), (Layout{0, 0, 30, 0}));
    EXPECT_EQ(tree.layout(child), (Layout{0, 0, 30, 20}));
}

TEST(Errors, HiddenRootIsLaidOutAsNothing)
{
    Tree tree;
    const NodeId child = tree.new_leaf({.width = pt(5)});
    const NodeId root = tree.new_with_children({.display = Display::None}, std::vector<NodeId>{child});
    tree.compute_layout(root, definite(100, 100));
    // Both the hidden root and its child come out as a default Layout.
    EXPECT_EQ(tree.layout(root), Layout{});
    EXPECT_EQ(tree.layout(child), Layout{});
}

}  // namespace
}  // namespace flex_layout
