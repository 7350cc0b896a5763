/*
 * Setters store the icon's size, stroke, colour and accessible label; build_layout gives it a
 * fixed square box of the scaled size, apply_layout keeps that rect, and draw paints the icon into
 * it. Sync and events do nothing.
 */
#include "vorn_ui/widgets/icon_widget.hpp"

#include "vorn_ui/access.hpp"

namespace vorn_ui::widget::icon {

IconWidget IconWidget::with_size(float size) &&
{
    size_ = size;
    return std::move(*this);
}

IconWidget IconWidget::with_stroke(float stroke) &&
{
    stroke_ = stroke;
    return std::move(*this);
}

IconWidget IconWidget::with_color(Color color) &&
{
    color_ = color;
    return std::move(*this);
}

IconWidget IconWidget::with_accessible_label(std::string label) &&
{
    accessible_label_ = std::move(label);
    return std::move(*this);
}

std::optional<AccessNode> IconWidget::accessibility() const
{
    // With no label the icon is decoration and stays out of the accessibility tree.
    if (!accessible_label_) {
        return std::nullopt;
    }
    return AccessNode(access_role::image).with_label(*accessible_label_).with_bounds(rect_);
}

void IconWidget::sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) {}

NodeId IconWidget::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    flex_layout::Style s;
    const float side = style.scaled(size_);
    s.width = flex_layout::Dimension::points(side);
    s.height = flex_layout::Dimension::points(side);
    // A square that never shrinks, so a crowded row cannot squash the icon.
    s.flex_shrink = 0.0f;
    const NodeId node = tree.new_leaf(s);
    widgets.insert(node, *this);
    return node;
}

void IconWidget::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
}

void IconWidget::draw(DrawContext& ctx) const
{
    // The box is scaled by the layout, so the stroke needs the UI scale applied here.
    icons::draw(ctx.cairo(), icon_, rect_, color_.value_or(ctx.theme().text), stroke_ * ctx.theme().ui_scale);
}

void IconWidget::handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) {}

}  // namespace vorn_ui::widget::icon
