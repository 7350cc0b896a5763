// Layout, drawing, damage and frame-scheduling defaults: walks A, V, D, F, O, E, the damage rule and the clipped
// draw.

#include "vorn_ui/testing/probe_widget.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn_ui {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using ::testing::ElementsAre;
using testing::ProbeWidget;

// Tests the base Widget's walks over children for frames, damage, layout and drawing, using probe
// widgets that log each query into one shared CallLog. Family builds a parent P with children C1,
// C2 and C3 in list order. Because all four log to the same CallLog, calls_of can show which
// widgets were asked and in what order. The walks stop in different ways: animation, redraw and
// region stop at the first child that answers, while deadlines, structure dirtiness and signals
// ask every child, and mark_drawn and release reach every descendant depth first. Leaf cases show
// the answers of a widget with no children, and the draw tests check that rectangles which only
// touch the clip are skipped.
struct Family {
    // Declared first because members are initialized in declaration order, so the log exists
    // before the widgets that keep a pointer to it.
    CallLog log;
    ProbeWidget parent{"P", &log};
    // add returns a reference to the new child, which the tests use to set that child's probe
    // fields directly.
    ProbeWidget& first = parent.add("C1");
    ProbeWidget& second = parent.add("C2");
    ProbeWidget& third = parent.add("C3");
};

TEST(WidgetFrame, AnimationStopsAskingOnceAChildSaysYes)
{
    Family f;
    f.second.animation = true;
    f.third.animation = true;
    EXPECT_TRUE(f.parent.needs_animation_frame());
    // P is asked first, then the children in list order; C2 answers yes, so C3 is never asked even
    // though it would also say yes.
    EXPECT_THAT(testing::calls_of(f.log, "animation"), ElementsAre("P", "C1", "C2"));

    ProbeWidget leaf("leaf");
    // A leaf whose animation field is left unset answers false; unlike redraw, this answer does
    // not turn true just because there are no children.
    EXPECT_FALSE(leaf.needs_animation_frame());
}

TEST(WidgetFrame, RedrawAndLayoutDirtinessAreTrueWithoutChildren)
{
    ProbeWidget leaf("leaf");
    // With no children to ask, a leaf counts as needing both a redraw and a layout.
    EXPECT_TRUE(leaf.needs_redraw());
    EXPECT_TRUE(leaf.is_layout_dirty());

    Family f;
    // Every child has to say no before the parent does; one child saying yes is enough to make the
    // parent's answer true.
    for (ProbeWidget* child : {&f.first, &f.second, &f.third}) {
        child->redraw = false;
        child->layout_dirty = false;
    }
    EXPECT_FALSE(f.parent.needs_redraw());
    EXPECT_FALSE(f.parent.is_layout_dirty());

    f.second.redraw = true;
    // The log is cleared so that only this call's order is checked.
    f.log.clear();
    EXPECT_TRUE(f.parent.needs_redraw());
    EXPECT_THAT(testing::calls_of(f.log, "redraw"), ElementsAre("P", "C1", "C2"));  // C3 not asked
}

TEST(WidgetFrame, DamageAddsTheOwnRectangleOnceWhenARedrawIsNeeded)
{
    ProbeWidget leaf("leaf");
    leaf.rect = {1, 2, 3, 4};
    std::vector<Rect> damage;
    // Each call appends again, because a leaf needs a redraw every frame; nothing removes
    // duplicates across calls.
    leaf.collect_damage(damage);
    leaf.collect_damage(damage);  // childless: every frame
    EXPECT_THAT(damage, ElementsAre(Rect{1, 2, 3, 4}, Rect{1, 2, 3, 4}));

    Family f;
    f.parent.rect = {0, 0, 100, 50};
    f.first.rect = {0, 0, 10, 10};
    f.second.rect = {10, 0, 20, 10};
    f.first.redraw = false;
    // C2 needs a redraw, so the parent needs one and adds its own rectangle once; the children's
    // rectangles are not added separately.
    f.second.redraw = true;
    damage.clear();
    f.parent.collect_damage(damage);
    EXPECT_THAT(damage, ElementsAre(Rect{0, 0, 100, 50}));  // only the parent's own rectangle

    for (ProbeWidget* child : {&f.first, &f.second, &f.third}) {
        child->redraw = false;
    }
    damage.clear();
    f.parent.collect_damage(damage);
    // With no child needing a redraw, the parent adds nothing, not even its own rectangle.
    EXPECT_TRUE(damage.empty());
}

TEST(WidgetFrame, LayoutNeedsMeasureFollowsChildrenOrTheOwnDirtiness)
{
    ProbeWidget leaf("leaf");
    leaf.layout_dirty = false;
    // For a leaf, the need to measure is exactly its own layout dirtiness: false here, then true
    // after the flag is set.
    EXPECT_FALSE(leaf.layout_needs_measure());
    leaf.layout_dirty = true;
    EXPECT_TRUE(leaf.layout_needs_measure());

    Family f;
    f.parent.layout_dirty = true;  // ignored when there are children
    for (ProbeWidget* child : {&f.first, &f.second, &f.third}) {
        child->measure_needed = false;
    }
    // With children, only the children's answers count, so the parent's own dirtiness set above
    // does not make this true.
    EXPECT_FALSE(f.parent.layout_needs_measure());
    f.third.measure_needed = true;
    EXPECT_TRUE(f.parent.layout_needs_measure());
}

TEST(WidgetFrame, WakeDeadlineIsTheStrictlyEarliestOfTheChildren)
{
    const Instant base{};
    Family f;
    f.second.deadline = base + 5s;
    f.third.deadline = base + 5s;
    EXPECT_EQ(f.parent.next_wake_deadline(), base + 5s);  // a child's none is ignored; a tie keeps 5 s
    // C1 has no deadline and is skipped; C2 and C3 tie at 5 s. Every child is asked, because the
    // earliest deadline is only known after all of them.
    EXPECT_THAT(testing::calls_of(f.log, "deadline"), ElementsAre("P", "C1", "C2", "C3"));

    // C3 is now strictly earlier than C2, so it replaces C2's 5 s.
    f.third.deadline = base + 4500ms;
    EXPECT_EQ(f.parent.next_wake_deadline(), base + 4500ms);

    f.first.deadline = base + 4s;  // earlier child, earlier deadline: later ones do not replace it
    EXPECT_EQ(f.parent.next_wake_deadline(), base + 4s);

    ProbeWidget leaf("leaf");
    // A leaf has no children to take the earliest deadline from, so it has none.
    EXPECT_EQ(leaf.next_wake_deadline(), std::nullopt);
}

TEST(WidgetFrame, FirstDescendantRegionKeepsTheFirstPresentAnswer)
{
    Family f;
    f.second.region = RegionWords{1, 2, 3, 4};
    f.third.region = RegionWords{5, 6, 7, 8};
    // C2 answers first in list order, so C3's region is never used and C3 is never asked.
    EXPECT_EQ(f.parent.first_descendant_region(), (RegionWords{1, 2, 3, 4}));
    EXPECT_THAT(testing::calls_of(f.log, "region"), ElementsAre("P", "C1", "C2"));
}

TEST(WidgetFrame, TakeStructureDirtyAsksEveryChildSoEveryFlagIsCleared)
{
    Family f;
    f.first.structure_dirty = true;
    f.third.structure_dirty = true;
    f.second.structure_dirty = false;
    // Every child is asked even after C1 answers true, because taking a flag clears it; stopping
    // early would leave C3's flag set for the next call.
    EXPECT_TRUE(f.parent.take_structure_dirty());
    EXPECT_THAT(testing::calls_of(f.log, "structure"), ElementsAre("P", "C1", "C2", "C3"));
    EXPECT_FALSE(f.parent.take_structure_dirty());  // both flags were taken by the first call

    f.log.clear();
    f.first.signal = true;
    // any_descendant_signal also asks every child, even though C1 already answered yes.
    EXPECT_TRUE(f.parent.any_descendant_signal());
    EXPECT_THAT(testing::calls_of(f.log, "signal"), ElementsAre("P", "C1", "C2", "C3"));
}

TEST(WidgetFrame, MarkDrawnAndReleaseReachEveryWidget)
{
    Family f;
    // G is a grandchild under C2; the order P, C1, C2, G, C3 shows a depth-first visit with each
    // widget before its children.
    f.second.add("G");
    f.parent.mark_drawn();
    f.parent.release_scene_cache();
    EXPECT_THAT(testing::calls_of(f.log, "mark_drawn"), ElementsAre("P", "C1", "C2", "G", "C3"));
    EXPECT_THAT(testing::calls_of(f.log, "release"), ElementsAre("P", "C1", "C2", "G", "C3"));
}

TEST(WidgetFrame, DrawOverlayGivesEveryChildItsOwnCopy)
{
    Family f;
    f.first.overlay_hook = [](OverlayRecord& overlay) { overlay.layer = 99; };
    f.second.overlay_hook = [](OverlayRecord& overlay) { overlay.layer = 98; };
    const Theme theme;
    DrawContext ctx(nullptr, nullptr, theme);
    OverlayRecord overlay{.viewport = {0, 0, 10, 10}, .offset_x = 0, .offset_y = 0, .layer = 3};
    f.parent.draw_overlay(ctx, overlay);
    // Each child is called with layer 3 even after C1 and C2 set their copies to 99 and 98.
    EXPECT_THAT(f.log, ElementsAre("P.overlay:3", "C1.overlay:3", "C2.overlay:3", "C3.overlay:3"));
    // The caller's record also keeps layer 3, so no child's change reaches the caller.
    EXPECT_EQ(overlay.layer, 3U);
}

TEST(WidgetDraw, ClippedDrawSkipsWidgetsWithoutAreaInsideTheClip)
{
    struct Case {
        Rect rect;
        bool drawn;
    };
    // Rectangles are corners (x0, y0, x1, y1), and the clip is {0, 0, 100, 100}. A widget is drawn
    // only if its overlap with the clip has positive width and height: x from 99 to 100 is one
    // pixel, so it is drawn, while starting at 100, or having zero width, leaves no area.
    const Case cases[] = {
        {{100, 0, 150, 50}, false},  // touches the clip's right edge only
        {{99, 0, 150, 50}, true},    // one pixel inside
        {{10, 10, 10, 40}, false},   // zero width, inside the clip
        {{-50, -50, 0, 0}, false},   // touches the corner
        {{20, 20, 30, 30}, true},
    };
    const Theme theme;
    for (const Case& c : cases) {
        CallLog log;
        ProbeWidget w("W", &log);
        w.rect = c.rect;
        DrawContext ctx(nullptr, nullptr, theme);
        {
            // The guard restores the previous clip when the block ends, so the draw after it runs
            // with no clip.
            auto clip = ctx.clip_to({0, 0, 100, 100});
            w.draw_with_presence(ctx);
        }
        EXPECT_EQ(log.size(), c.drawn ? 1U : 0U) << c.rect.x0 << "," << c.rect.y0;

        log.clear();
        w.draw_with_presence(ctx);  // no clip any more: always drawn
        EXPECT_THAT(log, ElementsAre("W.draw"));
    }
}

TEST(WidgetDraw, NestedClipsIntersectAndRestore)
{
    const Theme theme;
    DrawContext ctx(nullptr, nullptr, theme);
    EXPECT_EQ(ctx.clip(), std::nullopt);
    {
        auto outer = ctx.clip_to({0, 0, 100, 100});
        {
            auto inner = ctx.clip_to({50, 50, 200, 200});
            // The inner clip is intersected with the outer one: {50, 50, 200, 200} within {0, 0,
            // 100, 100} gives {50, 50, 100, 100}.
            EXPECT_EQ(ctx.clip(), (Rect{50, 50, 100, 100}));
        }
        EXPECT_EQ(ctx.clip(), (Rect{0, 0, 100, 100}));
    }
    // Leaving each guard restores the clip it replaced, down to having no clip at all.
    EXPECT_EQ(ctx.clip(), std::nullopt);
}

TEST(WidgetLayout, BuildLayoutRegistersTheNodeAndAdjustDefaults)
{
    ProbeWidget w("W");
    flex_layout::Tree tree;
    const Theme theme;
    const StyleContext style{.theme = theme};
    NodeWidgetMap widgets;
    const NodeId node = w.build_layout(tree, style, widgets);
    // The returned node maps back to this widget in the node-to-widget map.
    EXPECT_EQ(widgets.find(node), &w);

    flex_layout::Style node_style;
    // By default the answer comes from adjust_layout_style, which is false unless the type
    // overrides it.
    EXPECT_FALSE(w.adjust_layout_with_measure(node_style, style, {}, {}));
    w.adjust_answer = true;  // a type overriding only adjust_layout_style gets that answer
    EXPECT_TRUE(w.adjust_layout_with_measure(node_style, style, {}, {}));
}

TEST(WidgetLayout, ApplyLayoutAddsTheParentOrigin)
{
    flex_layout::Tree tree;
    const NodeId node = tree.new_leaf({});
    // Not computed: the node's layout is all zero, so the rectangle is the parent's origin with no size.
    EXPECT_EQ(rect_from_layout(tree, node, 10.0, 20.0), (Rect{10.0, 20.0, 10.0, 20.0}));
}

}  // namespace
}  // namespace vorn_ui
