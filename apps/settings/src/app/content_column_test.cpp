// In a wide window every page's column keeps one width and stands centred, so that a card's label stays near its
// control: the label and the control of a card's row stand within the column on every page, at the same place.
#include "app/settings_app.hpp"

#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "page_helpers/layout.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace settings::app {
namespace {

// The text `label` drawn on the same line as `control` (a row's label beside its control).
std::optional<vorn_ui::Rect> label_beside(const vorn_ui::Widget& root, std::string_view label,
                                          const vorn_ui::Rect& control)
{
    std::optional<vorn_ui::Rect> found;
    const auto visit = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
        if (const auto* text = dynamic_cast<const vorn_ui::Text*>(&widget); text != nullptr && text->text() == label) {
            const vorn_ui::Rect r = widget.get_rect();
            const double middle = (r.y0 + r.y1) / 2;
            if (!found && middle >= control.y0 && middle <= control.y1) {
                found = r;
            }
        }
        widget.for_each_child([&](const vorn_ui::Widget& child) { self(self, child); });
    };
    visit(visit, root);
    return found;
}

// The scrolling content area that holds `rect` (the page's, not the sidebar's).
std::optional<vorn_ui::Rect> content_area(const vorn_ui::Widget& root, const vorn_ui::Rect& rect)
{
    std::optional<vorn_ui::Rect> found;
    const auto visit = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
        if (dynamic_cast<const vorn_ui::Scrollable*>(&widget) != nullptr) {
            const vorn_ui::Rect r = widget.get_rect();
            if (r.x0 <= rect.x0 && rect.x1 <= r.x1) {
                found = r;
            }
        }
        widget.for_each_child([&](const vorn_ui::Widget& child) { self(self, child); });
    };
    visit(visit, root);
    return found;
}

struct RowCase {
    Section section;
    std::string_view label;
    std::string_view control;  // the control's id
};

TEST(ContentColumn, InAWideWindowEveryPageKeepsItsLabelsNearTheirControlsInOneCentredColumn)
{
    const testing::PrivateHome home;
    const RowCase cases[] = {
        {Section::Notifications, "Do Not Disturb", "notifications.dnd"},
        {Section::RegionFormats, "Currency", "region.currency"},
        {Section::MouseKeyboard, "Tap to click", "input.tap_click"},
    };
    std::optional<double> label_left;
    std::optional<double> control_right;
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.section.id());
        auto app = SettingsApp::create();
        page_doc::Document doc;
        vorn_ui::HeadlessWindow window(*app, doc, {1920, 1080});
        window.frame();
        app->select_section(c.section);
        ASSERT_TRUE(testing::frames_until(window, [&] {
            return panes::testing::find_control<vorn_ui::Widget>(window.root(), c.control) != nullptr;
        }));
        window.frame();
        // Found again after the last frame: a frame may build the page's view anew.
        const vorn_ui::Widget* control = panes::testing::find_control<vorn_ui::Widget>(window.root(), c.control);
        ASSERT_NE(control, nullptr);
        const vorn_ui::Rect control_rect = control->get_rect();
        const auto label = label_beside(window.root(), c.label, control_rect);
        ASSERT_TRUE(label.has_value()) << c.label;
        const auto area = content_area(window.root(), control_rect);
        ASSERT_TRUE(area.has_value());

        // Both stand within the column centred in the content area.
        const double middle = (area->x0 + area->x1) / 2;
        const double half = page_helpers::kContentMaxWidth / 2;
        EXPECT_GE(label->x0, middle - half);
        EXPECT_LE(control_rect.x1, middle + half);
        EXPECT_GT(area->width(), page_helpers::kContentMaxWidth) << "the window is wider than the column";
        // The same card width on every page: its rows begin and end at the same place.
        if (!label_left) {
            label_left = label->x0;
            control_right = control_rect.x1;
        }
        EXPECT_NEAR(label->x0, *label_left, 0.5);
        EXPECT_NEAR(control_rect.x1, *control_right, 0.5);
    }
}

TEST(ContentColumn, AddAccountIsAQuietSecondaryButton)
{
    const testing::PrivateHome home;
    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1920, 1080});
    window.frame();
    app->select_section(Section::ExternalAccounts);
    std::optional<std::uint8_t> style;
    ASSERT_TRUE(testing::frames_until(window, [&] {
        const auto* add = dynamic_cast<const vorn_ui::Button*>(testing::find_widget(window.root(), [](const auto& w) {
            const auto* button = dynamic_cast<const vorn_ui::Button*>(&w);
            return button != nullptr && button->caption() == "Add account";
        }));
        if (add != nullptr) {
            style = add->style();
        }
        return style.has_value();
    }));
    EXPECT_EQ(style, vorn_ui::button_style::secondary);
}

}  // namespace
}  // namespace settings::app
