// The Region & Formats page in the headless window: its accessibility tree wide and narrow, the preview following a
// choice in place, the focus kept after a change, and the view built anew when the width crosses the narrow width.
#include "panes/region/region_pane.hpp"

#include "actions/catalogue/sections.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/testing.hpp"
#include "prefs/locale.hpp"
#include "setting_tables/region.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::region {
namespace {

// Builds the page at the given window width with euro, decimal comma and 12-hour time saved, and
// returns the accessibility tree as lines. No width is offered, so the first frame lays out wide.
// At a narrow width, the second frame is the sync that the width crossing asks for.
std::vector<std::string> dump(float width)
{
    testing::TempConfig home;
    home.write_settings(R"({"locale": {"currency": "EUR", "number_style": "DecimalComma", "time_format": "H12"}})");
    page_doc::Document doc;
    RegionPane pane;
    vorn_ui::HeadlessWindow w(pane, doc, {static_cast<double>(width), 1400});
    w.frame();
    w.frame();
    return testing::access_lines(w.accessibility_json());
}

TEST(RegionPane, AccessibilityTreeWideAndNarrow)
{
    // Both layouts must expose the same six combo boxes in the same order with the same values.
    // Only the saved currency and time format differ from the defaults.
    const std::vector<std::string> expected{
        "combo_box Currency = EUR [collapsed]",
        "combo_box Date format = ISO (2023-03-15) [collapsed]",
        "combo_box Time format = 12-hour (2:05 PM) [collapsed]",
        "combo_box Measurement = Metric (\u00B0C, km, kg) [collapsed]",
        "combo_box Number format = 1.234.567,89 [collapsed]",
        "combo_box First day of week = Monday [collapsed]",
    };
    const auto wide = dump(1000);
    const auto narrow = dump(330);
    // Checks both dumps the same way; pointers avoid copying them.
    for (const auto* lines : {&wide, &narrow}) {
        std::vector<std::string> combos;
        for (const auto& line : *lines) {
            if (line.starts_with("combo_box")) {
                combos.push_back(line);
            }
        }
        EXPECT_EQ(combos, expected) << ::testing::PrintToString(*lines);
        std::string joined;
        for (const auto& line : *lines) {
            joined += line + "\n";
        }
        // Derived from the saved locale: euro with decimal comma gives "€1.234.567,89", and H12
        // gives "2:05 PM". The date, temperature and week start keep their defaults.
        for (const std::string_view text : {"\u20AC1.234.567,89", "2023-03-15", "2:05 PM", "21 \u00B0C",
                                            "Calendar week starts", "Shared with your apps"}) {
            EXPECT_NE(joined.find(text), std::string::npos) << text << "\n" << joined;
        }
    }
}

// Depth-first search by control id that returns the first match in child order, or null when
// nothing matches.
const vorn_ui::Widget* find_control(const vorn_ui::Widget& root, std::string_view id)
{
    if (preference_pane::control_id(root) == id) {
        return &root;
    }
    const vorn_ui::Widget* found = nullptr;
    root.for_each_child([&](const vorn_ui::Widget& child) {
        // Once a match is found, the remaining siblings are still visited but not searched.
        if (found == nullptr) {
            found = find_control(child, id);
        }
    });
    return found;
}

// Wide, each drop-down sits beside its title; narrow, under it.
TEST(RegionPane, NarrowPutsEachChoiceUnderItsTitle)
{
    // One width above and one below the 356 px narrow width.
    for (const float width : {1000.0f, 330.0f}) {
        SCOPED_TRACE(width);
        testing::TempConfig home;
        page_doc::Document doc;
        RegionPane pane;
        vorn_ui::HeadlessWindow w(pane, doc, {static_cast<double>(width), 1400});
        w.frame();
        w.frame();
        // After the two frames the layout follows the laid-out width, not an offered one.
        EXPECT_EQ(pane.narrow(), width < kNarrowWidth);
        const auto title = w.find_text_bounds("First day of week");
        const auto* list = find_control(w.root(), "region.first_day");
        ASSERT_TRUE(title);
        ASSERT_NE(list, nullptr);
        const vorn_ui::Rect box = list->get_rect();
        if (pane.narrow()) {
            // A one-pixel tolerance allows for rounding between the title's bottom and the list's
            // top.
            EXPECT_GE(box.y0, title->y1 - 1) << "under its title";
            EXPECT_LE(box.x1, width) << "inside the window";
        } else {
            // Wide: the list starts above the title's bottom edge and to the right of the title.
            EXPECT_LT(box.y0, title->y1) << "beside its title";
            EXPECT_GT(box.x0, title->x1);
        }
    }
}

// The view is built once: a choice from a list changes the value and the preview in place, the focus stays, the
// page keeps its scroll position, and Tab goes on to the next control.
TEST(RegionPane, FocusSurvivesAChange)
{
    testing::TempConfig home;
    page_doc::Document doc;
    // The page sits inside a scroll view so that keeps_place can also check the scroll position.
    testing::InScrollView<RegionPane> scrolled(
        std::make_unique<RegionPane>(RegionModel::load(page_workers::testing::run_at_once())));
    const RegionPane& pane = scrolled.page;
    vorn_ui::HeadlessWindow w(scrolled.view, doc, {1000, 1400});
    w.frame();
    // The default locale's preview amount, as in the first PreviewTable case.
    EXPECT_TRUE(w.find_text_bounds("$1,234,567.89"));

    // Choosing the next currency after the default gives EUR. keeps_place checks that the focus
    // and the scroll position survive it.
    EXPECT_TRUE(testing::keeps_place(w, "region.currency", testing::choose_next(w)));
    EXPECT_EQ(pane.model().locale().currency, prefs::Currency::EUR);
    // Read back from the temporary home, which proves the change was written and not just held in
    // the model.
    EXPECT_EQ(prefs::load_locale().currency, prefs::Currency::EUR) << "saved";
    // Only the currency changed, so the number style keeps its dot decimal.
    EXPECT_TRUE(w.find_text_bounds("\u20AC1,234,567.89")) << "the preview follows";
}

// Crossing the narrow width builds the view for it; the focused control keeps the focus.
TEST(RegionPane, CrossingTheNarrowWidthRebuildsAndKeepsTheFocus)
{
    testing::TempConfig home;
    page_doc::Document doc;
    // An offered width of 900 px makes the page wide from the first build.
    RegionPane pane(std::optional<float>(900.0f));
    vorn_ui::HeadlessWindow w(pane, doc, {900, 1400});
    w.frame();
    EXPECT_FALSE(pane.narrow());
    ASSERT_TRUE(testing::focus_control(w, "region.measurement"));
    const auto builds = pane.view_builds();

    // 320 px is below the 356 px narrow width.
    w.resize({320, 1400});
    w.frame();
    // One frame lays out at the new width and the next builds the narrow view.
    w.frame();
    EXPECT_TRUE(pane.narrow());
    // Exactly one rebuild for the crossing.
    EXPECT_EQ(pane.view_builds(), builds + 1);
    EXPECT_EQ(testing::focused_id(w), "region.measurement");
    w.frame();
    // A further frame at the same width must not rebuild.
    EXPECT_EQ(pane.view_builds(), builds + 1) << "built once for the new width";
}

TEST(RegionPane, TheApplicationsOfferedWidthDecidesBeforeTheFirstLayout)
{
    testing::TempConfig home;
    // The bound is exclusive and zero means no width: 300 is narrow, while 356, 0 and no offer are
    // not.
    EXPECT_TRUE(RegionPane(std::optional<float>(300.0f)).narrow());
    EXPECT_FALSE(RegionPane(std::optional<float>(356.0f)).narrow());
    EXPECT_FALSE(RegionPane(std::optional<float>(0.0f)).narrow()) << "no width yet is not narrow";
    EXPECT_FALSE(RegionPane().narrow());
}

TEST(RegionPane, PreviewTable)
{
    using namespace prefs;
    struct Case {
        Locale locale;
        PreviewTexts expected;
    };
    // Imperial turns 21 °C into 70 °F (21 × 9/5 + 32 = 69.8, rounded). CHF is written as its code
    // before the amount, and the default time is 24-hour "14:05".
    const std::vector<Case> cases = {
        {Locale{}, {"$1,234,567.89", "2023-03-15", "14:05", "21 \u00B0C", "Monday"}},
        {Locale{.currency = Currency::EUR, .date_format = DateFormat::EU, .number_style = NumberStyle::DecimalComma},
         {"\u20AC1.234.567,89", "15/03/2023", "14:05", "21 \u00B0C", "Monday"}},
        {Locale{.currency = Currency::GBP,
                .date_format = DateFormat::Long,
                .time_format = HourCycle::H12,
                .measurement = Measurement::Imperial,
                .first_day_of_week = Weekday::Sunday},
         {"\u00A31,234,567.89", "15 Mar 2023", "2:05 PM", "70 \u00B0F", "Sunday"}},
        {Locale{.currency = Currency::JPY, .date_format = DateFormat::US, .first_day_of_week = Weekday::Saturday},
         {"\u00A51,234,567.89", "03/15/2023", "14:05", "21 \u00B0C", "Saturday"}},
        {Locale{.currency = Currency::CHF, .number_style = NumberStyle::DecimalComma},
         {"CHF1.234.567,89", "2023-03-15", "14:05", "21 \u00B0C", "Monday"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_texts(c.locale), c.expected) << ::testing::PrintToString(c.expected.amount);
    }
}

// Every row's control id and action: the action is what the Region & Formats section publishes.
TEST(RegionPane, ControlIdsAndTheSectionsActions)
{
    const std::vector<std::pair<std::string_view, std::string_view>> ids{
        {"region.currency", "currency"},       {"region.date", "date"},           {"region.time", "time"},
        {"region.measurement", "measurement"}, {"region.number_style", "number"}, {"region.first_day", "first-day"},
    };
    const auto section = actions::catalogue::region_formats_resource(page_doc::Document{});
    const auto rows = setting_tables::region::settings();
    // The table must have exactly the six rows listed, in this order.
    ASSERT_EQ(rows.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(rows[i].control_id, ids[i].first);
        EXPECT_EQ(rows[i].action, ids[i].second);
        // Each row's action must be one the section publishes.
        EXPECT_NE(section.find_action(rows[i].action), nullptr) << rows[i].action;
    }
}

}  // namespace
}  // namespace settings::panes::region
