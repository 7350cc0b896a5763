/*
 * Keeps the hover, focus and left-button press state shared by pressable widgets, and calls
 * look_changed() on each real change. handle_pointer sorts each event: moves and leaves update the
 * hover; a left press inside starts a press and claims the pointer through ctx.request; a left
 * release ends the press, and it counts as a click only when the pointer is inside.
 */
#include "vorn_ui/widgets/pressable.hpp"

namespace vorn_ui::widget {

void Pressable::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
}

void Pressable::set_focus(bool focused)
{
    // Repeated calls with the same value notify nothing.
    if (focused != focused_) {
        focused_ = focused;
        look_changed();
    }
}

void Pressable::hold_press()
{
    if (!pressed_) {
        pressed_ = true;
        look_changed();
    }
}

Pressable::PointerOutcome Pressable::handle_pointer(const Event& event, DispatchContext& ctx, bool can_press)
{
    const std::optional<Point> pointer = ctx.pointer(event);
    if (event.get<PointerMove>() != nullptr || event.get<PointerLeave>() != nullptr) {
        const bool inside = pointer && rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            look_changed();
            ctx.changed = true;
        }
        return PointerOutcome::handled;
    }
    const auto* button = event.get<PointerButton>();
    if (button == nullptr) {
        return PointerOutcome::not_pointer;
    }
    // Other buttons, and button events without a position, are swallowed as handled, so they never
    // reach the widget's keys.
    if (button->button != MouseButton::Left || !pointer) {
        return PointerOutcome::handled;
    }
    const bool inside = rect_.contains(*pointer);
    if (button->pressed) {
        // A press already claimed earlier in this dispatch is not taken again.
        if (inside && !ctx.handled && can_press) {
            pressed_ = true;
            ctx.request = ctx.node;  // focus and the pointer until release
            ctx.handled = true;
            ctx.changed = true;
            look_changed();
        }
        return PointerOutcome::handled;
    }
    // A release with no press held does nothing. A release outside ends the press without a click.
    if (pressed_) {
        pressed_ = false;
        look_changed();
        ctx.changed = true;
        ctx.handled = true;
        if (inside) {
            return PointerOutcome::clicked;
        }
    }
    return PointerOutcome::handled;
}

}  // namespace vorn_ui::widget
