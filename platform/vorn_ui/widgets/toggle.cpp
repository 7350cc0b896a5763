/*
 * Draws and runs an on/off switch whose value lives in the BoundValue kept by ValueControl. Every
 * user change, from a click routed through handle_pointer or from an assistive Activate or
 * SetValue action, ends in flip, which records the value as the user's, emits the bound action and
 * calls the change callback; with_value and set_value change it quietly instead. sync lets the
 * BoundValue exchange the value with the page document, and draw paints the track, knob and focus
 * ring inside track_rect.
 */
#include "vorn_ui/widgets/toggle.hpp"

#include "vorn_ui/actions/bound_action.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"

#include <cairo.h>

#include <numbers>

namespace vorn_ui::widget::toggle {

namespace {
// The track's unscaled size; build_layout scales both values, and track_rect keeps their 40:22
// ratio.
constexpr float track_width = 40.0f;
constexpr float track_height = 22.0f;
}  // namespace

Toggle Toggle::with_value(bool on) &&
{
    value_.set_quietly(on);
    return std::move(*this);
}

void Toggle::set_value(bool on) { value_.set_quietly(on); }

bool Toggle::flip()
{
    // is_enabled is also false while a bound action is unavailable, so neither a click nor an
    // assistive action can change the value then.
    if (!is_enabled()) {
        return false;
    }
    const bool next = !value_.value();
    value_.set_by_user(next);
    if (action_) {
        (void)action_->emit(next);
    }
    if (on_change_) {
        on_change_(next);
    }
    return true;
}

void Toggle::sync(page_doc::Document& doc, SyncContext& ctx)
{
    // Only a sync that actually changed the value marks the frame as changed.
    if (value_.sync(doc)) {
        ctx.changed = true;
    }
}

NodeId Toggle::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    flex_layout::Style s;
    s.flex_shrink = 0.0f;
    s.width = flex_layout::Dimension::points(style.scaled(track_width));
    s.height = flex_layout::Dimension::points(style.scaled(track_height));
    const NodeId node = tree.new_leaf(s);
    widgets.insert(node, *this);
    return node;
}

Rect Toggle::track_rect() const
{
    // Fits the 40:22 track into any rectangle and centres it: a 100x22 widget gives a 40x22 track
    // starting 30 px in, and a 40x40 one gives 40x22 starting 9 px down.
    const double height = std::min(rect_.height(), rect_.width() * track_height / track_width);
    const double width = height * track_width / track_height;
    const double x = rect_.x0 + (rect_.width() - width) / 2.0;
    const double y = rect_.y0 + (rect_.height() - height) / 2.0;
    return Rect::from_origin_size(x, y, width, height);
}

void Toggle::draw(DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    if (cr == nullptr || rect_.area() <= 0.0) {
        return;
    }
    const Theme& theme = ctx.theme();
    const bool on = value_.value();
    const bool enabled = is_enabled();
    const Rect track = track_rect();
    const double radius = track.height() / 2.0;
    Color fill = on ? theme.accent : theme.surface_raised;
    Color knob = on ? theme.on_accent : theme.text_secondary;
    if (!enabled) {
        fill = on ? theme.accent.with_alpha(0.35f) : theme.surface_raised.with_alpha(0.6f);
        knob = theme.text_disabled;
    }
    paint::fill_rounded(cr, track, radius, fill);
    if (!on || theme.high_contrast) {
        paint::stroke_rounded(cr, track, radius, theme.high_contrast ? theme.text : theme.outline_strong,
                              theme.high_contrast ? 1.5 : 1.0);
    }
    if (enabled && (hovered_ || pressed_)) {
        paint::fill_rounded(cr, track, radius, pressed_ ? theme.pressed : theme.hover);
    }
    // On a 22 px track the inset is 3.08 and the knob radius 7.92, so the knob's centre sits 11 px
    // in from the end the value points to.
    const double inset = std::max(2.0, track.height() * 0.14);
    const double knob_radius = radius - inset;
    const double cx = on ? track.x1 - inset - knob_radius : track.x0 + inset + knob_radius;
    const double cy = (track.y0 + track.y1) / 2.0;
    cairo_save(cr);
    paint::set_color(cr, knob);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, knob_radius, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(cr);
    cairo_restore(cr);
    if (focused_) {
        paint::focus_ring(cr, theme, track, radius);
    }
}

void Toggle::handle_event(const Event& event, DispatchContext& ctx)
{
    if (handle_pointer(event, ctx, is_enabled()) == PointerOutcome::clicked) {
        flip();
    }
}

std::optional<AccessNode> Toggle::accessibility() const
{
    AccessNode node = named(AccessNode(access_role::toggle));
    node = std::move(node).with_value(value_.value() ? "on" : "off").with_bounds(rect_);
    node.checked = value_.value();
    node.focused = focused_;
    node.disabled = !is_enabled();
    return std::move(node).with_action(Action::Kind::Activate).with_action(Action::Kind::Focus);
}

bool Toggle::perform_action(const Action& action, ActionCtx /*ctx*/)
{
    if (action.kind == Action::Kind::Activate) {
        return flip();
    }
    if (action.kind == Action::Kind::SetValue && (action.text == "on" || action.text == "off")) {
        // Asking for the value the toggle already has succeeds without a flip, so no change,
        // action or callback follows.
        return (action.text == "on") == value_.value() ? true : flip();
    }
    return false;
}

}  // namespace vorn_ui::widget::toggle
