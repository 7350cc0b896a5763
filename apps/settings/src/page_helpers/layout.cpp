/*
 * Builds the shared page pieces out of vorn_ui widgets. Private helpers make body-size text, tag a
 * Text with an id through with_label, and lay out a label, a flexible spacer and a control in one
 * row. The public builders compose these and box the result into an owned WidgetBox. Notices walk
 * the row above them for its focusable controls, so the notice text can describe them to screen
 * readers.
 */
#include "page_helpers/layout.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/widgets.hpp"

namespace settings::page_helpers {

using vorn_ui::Column;
using vorn_ui::Container;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;

namespace {

// Labels and values share this 13-point size; notices recolour it afterwards.
Text body_text(std::string_view text) { return Text(std::string(text)).with_size(kBodyText); }

Text identified(Text text, std::string_view id)
{
    // An empty id leaves the text unlabelled, which is how the default arguments and id-less
    // overloads opt out.
    if (id.empty()) {
        return text;
    }
    return std::move(text).with_label(std::string(id));
}

// The flexible spacer takes all free width, pushing the label to the left edge and the control to
// the right; Center aligns their vertical middles.
Row label_control_row(std::string_view label, WidgetBox control)
{
    return Row()
        .with_align(flex_layout::Align::Center)
        .push(body_text(label))
        .push(Spacer::flexible())
        .push(std::move(control));
}

}  // namespace

WidgetBox page_header(std::string_view title, std::string_view description)
{
    return Column()
        .with_spacing(kRowSpacing)
        .push(Text("SETTINGS").with_size(kCaptionText).caption())
        // Announced when the section opens, so that a screen reader says where the user is.
        .push(Text(std::string(title))
                  .with_size(kPageTitleText)
                  .bold()
                  .as_heading(1)
                  .announced(vorn_ui::access_live::polite))
        .push(Text(std::string(description)).with_size(kBodyText).with_color(vorn_ui::TextColor::Secondary))
        .boxed();
}

WidgetBox setting_row(std::string_view label, WidgetBox control)
{
    return label_control_row(label, std::move(control)).boxed();
}

WidgetBox setting_row_fixed(std::string_view label, WidgetBox control)
{
    // Unlike setting_row, this adds spacing 4 and a fixed 220-wide slot, so controls of stacked
    // rows share one left edge.
    return label_control_row(label, control_slot(std::move(control))).with_spacing(kRowSpacing).boxed();
}

namespace {

// Shared by the described variants: the caption sits under the whole row and is labelled only for
// a non-empty description_id.
WidgetBox described_row(std::string_view title, std::string_view description, std::string_view description_id,
                        WidgetBox control)
{
    return Column()
        .with_spacing(kRowSpacing)
        .push(label_control_row(title, std::move(control)))
        .push(identified(Text(std::string(description)).with_size(kCaptionText).caption(), description_id))
        .boxed();
}

}  // namespace

WidgetBox setting_row_described(std::string_view title, std::string_view description, WidgetBox control)
{
    return described_row(title, description, {}, std::move(control));
}

WidgetBox setting_row_described_fixed(std::string_view title, std::string_view description, WidgetBox control)
{
    return described_row(title, description, {}, control_slot(std::move(control)));
}

WidgetBox setting_row_described_fixed(std::string_view title, std::string_view description,
                                      std::string_view description_id, WidgetBox control)
{
    return described_row(title, description, description_id, control_slot(std::move(control)));
}

WidgetBox value_row(std::string_view label, std::string_view value, std::string_view value_id)
{
    // The value is identified body text boxed as the row's control; value_row("Kernel", "6.1.0")
    // puts 6.1.0 at the right edge.
    return setting_row(label, identified(body_text(value), value_id).boxed());
}

WidgetBox labelled_block(std::string_view label, WidgetBox widget)
{
    return Column().with_spacing(kRowSpacing).push(body_text(label)).push(std::move(widget)).boxed();
}

WidgetBox control_slot(WidgetBox control) { return container_with_width(std::move(control), kControlSlotWidth); }

WidgetBox container_with_width(WidgetBox child, float width)
{
    return Container(std::move(child)).with_width(width).boxed();
}

Column stack(std::vector<WidgetBox> children, float spacing)
{
    return Column().with_spacing(spacing).with_children(std::move(children));
}

Column compact_stack(std::vector<WidgetBox> children) { return stack(std::move(children), kCompactSpacing); }

Column section_stack(std::vector<WidgetBox> children) { return stack(std::move(children), kSectionSpacing); }

WidgetBox caption(std::string_view text, std::string_view id)
{
    return identified(Text(std::string(text)).with_size(kCaptionText).caption(), id).boxed();
}

WidgetBox control_notice(std::string_view text, std::string_view id, NoticeKind kind, std::vector<std::string> controls)
{
    // Only Failure counts as a failure; Pending gets the secondary colour and the polite
    // announcement.
    const bool failure = kind == NoticeKind::Failure;
    const auto color = failure ? vorn_ui::TextColor::Danger : vorn_ui::TextColor::Secondary;
    // Screen readers hear it once, as it appears: a failure at once, a step under way when they are free; and
    // again with the control's description whenever they come to it.
    const std::uint8_t live = failure ? vorn_ui::access_live::assertive : vorn_ui::access_live::polite;
    // with_notice fills controls from its row; a direct call with the default empty list ties the
    // text to no control.
    return identified(body_text(text).with_color(color).announced(live).describing(std::move(controls)), id).boxed();
}

std::vector<std::string> control_access_ids(const vorn_ui::Widget& widget)
{
    std::vector<std::string> ids;
    // The lambda receives itself as a parameter because a lambda cannot name itself; each node is
    // checked before its children, giving pre-order, which is tree order.
    const auto visit = [&ids](auto& self, const vorn_ui::Widget& at) -> void {
        if (at.is_focusable()) {
            // A focusable widget without an accessibility node or id is skipped, yet its children
            // are still visited.
            if (std::optional<vorn_ui::AccessNode> node = at.accessibility(); node && node->id) {
                ids.push_back(std::move(*node->id));
            }
        }
        for (const vorn_ui::Widget* child : at.children()) {
            self(self, *child);
        }
    };
    visit(visit, widget);
    return ids;
}

WidgetBox with_notice(WidgetBox row, std::string_view text, std::string_view id, NoticeKind kind)
{
    // The ids are read before the row is moved into the column below; a null row gives an empty
    // list instead of a dereference.
    std::vector<std::string> controls = row ? control_access_ids(*row) : std::vector<std::string>();
    return Column()
        .with_spacing(kRowSpacing)
        .push(std::move(row))
        .push(control_notice(text, id, kind, std::move(controls)))
        .boxed();
}

WidgetBox service_notice(std::string_view sentence)
{
    // The card sets the sentence apart from the page content, and kServiceNoticeId gives it the
    // same id on every page.
    return vorn_ui::Card(
               identified(
                   body_text(sentence).with_color(vorn_ui::TextColor::Warning).announced(vorn_ui::access_live::polite),
                   kServiceNoticeId)
                   .boxed())
        .boxed();
}

WidgetBox badge_with_value(std::string_view label, std::uint8_t kind)
{
    // tone_of_kind maps the kind byte to a badge tone.
    return vorn_ui::Badge(std::string(label), vorn_ui::widget::badge::tone_of_kind(kind)).boxed();
}

WidgetBox labelled_card(std::string_view label, WidgetBox child)
{
    return vorn_ui::card::surface(label, nullptr, std::move(child)).boxed();
}

WidgetBox icon_card(std::uint8_t icon, std::string_view title, std::string_view subtitle)
{
    auto texts = Column()
                     .with_spacing(kRowSpacing)
                     .push(Text(std::string(title)).with_size(kCardTitleText).bold())
                     .push(Text(std::string(subtitle)).with_size(kCaptionText).caption());
    // Flex 1 on the text container gives it the width left after the icon and the 16-pixel gap.
    auto row = Row()
                   .with_spacing(16.0f)
                   .with_align(flex_layout::Align::Center)
                   .push(vorn_ui::IconWidget(icon).with_size(kCardIconSize).with_stroke(kCardIconStroke))
                   .push(Container(std::move(texts).boxed()).with_flex(1.0f));
    return vorn_ui::Card(std::move(row).boxed()).boxed();
}

}  // namespace settings::page_helpers
