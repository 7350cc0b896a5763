/*
 * Slider keeps a double clamped to [min_, max_] and changes it through pointer drags, track
 * presses, keys and accessibility actions. Every user change goes through change_to, which clamps
 * the value, hands it to value_.set_by_user, and then either invokes the bound action at once or,
 * during a drag, sets drag_changed_ so the release sends one invocation. build_layout caches the
 * UI scale that track_rect, handle_centre and value_at use to map between pixels and values, so
 * their geometry follows the last layout. sync takes values from the document quietly and clamps
 * them again.
 */
#include "vorn_ui/widgets/slider.hpp"

#include "vorn_ui/actions/bound_action.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace vorn_ui::widget::slider {

namespace {
// Used when width_ is zero or negative. Like the other sizes here it is in unscaled points and
// multiplied by the UI scale.
constexpr float default_width = 220.0f;
constexpr float height = 24.0f;
// Also insets the track at both ends, so the knob stays inside rect_ at min and max. It also sets
// how close a press must be to count as a press on the knob.
constexpr double handle_radius = 9.0;
constexpr double track_thickness = 4.0;
}  // namespace

Slider Slider::with_range(double min, double max) &&
{
    // An invalid or inverted range is ignored and the previous one kept, so max_ - min_ stays
    // positive for the divisions elsewhere. Call this before with_value so that the value is
    // clamped to the new range.
    if (std::isfinite(min) && std::isfinite(max) && min < max) {
        min_ = min;
        max_ = max;
    }
    return std::move(*this);
}

Slider Slider::with_step(double step) &&
{
    // Zero, negative, NaN and infinite steps all become 0. step() reads 0 as a hundredth of the
    // range, and value_at reads it as no snapping.
    step_ = std::isfinite(step) && step > 0.0 ? step : 0.0;
    return std::move(*this);
}

Slider Slider::with_value(double value) &&
{
    // Goes through set_value, so the value is clamped and nothing is emitted or written.
    set_value(value);
    return std::move(*this);
}

Slider Slider::with_width(float width) &&
{
    width_ = width;
    return std::move(*this);
}

Slider Slider::with_value_format(std::function<std::string(double)> format) &&
{
    format_ = std::move(format);
    return std::move(*this);
}

// For example, a range of 0..150 with no step set gives 1.5 per arrow key.
double Slider::step() const { return step_ > 0.0 ? step_ : (max_ - min_) / 100.0; }

double Slider::clamp(double value) const
{
    // Every non-finite input, including +infinity, maps to min_ rather than to the nearer end.
    if (!std::isfinite(value)) {
        return min_;
    }
    return std::clamp(value, min_, max_);
}

void Slider::set_value(double value) { value_.set_quietly(clamp(value)); }

void Slider::emit()
{
    // Does nothing without a bound action. The emit result is discarded.
    if (action_) {
        (void)action_->emit(value_.value());
    }
}

bool Slider::change_to(double value, bool emit_now)
{
    // A disabled slider rejects the change before clamping, so its value and flags stay untouched.
    if (!is_enabled()) {
        return false;
    }
    value = clamp(value);
    // When set_by_user reports false, nothing is emitted and on_change_ is not called. As a
    // result, a drag that stays on the same snapped value never sets drag_changed_.
    if (!value_.set_by_user(value)) {
        return false;
    }
    // Keys and accessibility actions use the default, true. Pointer presses and drags pass false
    // and leave the emit to the button release.
    if (emit_now) {
        emit();
    } else {
        drag_changed_ = true;
    }
    // on_change_ runs on every accepted change, including each step of a drag, unlike the action.
    if (on_change_) {
        on_change_(value);
    }
    return true;
}

std::string Slider::value_description() const
{
    if (format_) {
        return format_(value_.value());
    }
    // For example, a range of 0..150 and a value of 37.5 give a fraction of 0.25, which reads
    // "25%". lround rounds halves away from zero.
    const double fraction = (value_.value() - min_) / (max_ - min_);
    return fmt::format("{}%", static_cast<int>(std::lround(fraction * 100.0)));
}

void Slider::sync(page_doc::Document& doc, SyncContext& ctx)
{
    // The value is clamped again because the document may hold a value outside the range.
    // set_quietly keeps it from counting as a user change, and ctx.changed asks for a redraw.
    if (value_.sync(doc)) {
        value_.set_quietly(clamp(value_.value()));
        ctx.changed = true;
    }
}

NodeId Slider::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    // The scale is stored because track_rect, handle_centre and draw have no StyleContext.
    scale_ = style.ui_scale();
    flex_layout::Style s;
    s.flex_shrink = 1.0f;
    // Width and height are fixed in scaled points, and flex_shrink lets the width drop to the
    // scaled 80 minimum. At scale 1.5 with no width set, the node is 330 by 36.
    s.width = flex_layout::Dimension::points(style.scaled(width_ > 0.0f ? width_ : default_width));
    s.min_width = flex_layout::Dimension::points(style.scaled(80.0f));
    s.height = flex_layout::Dimension::points(style.scaled(height));
    const NodeId node = tree.new_leaf(s);
    widgets.insert(node, *this);
    return node;
}

Rect Slider::track_rect() const
{
    // With rect_ spanning x 0..220 at scale 1, the track runs 9..211 (202 wide) and is 4 tall,
    // centred vertically.
    const double inset = handle_radius * scale_;
    const double cy = (rect_.y0 + rect_.y1) / 2.0;
    const double half = track_thickness * scale_ / 2.0;
    // std::max keeps x1 >= x0 when rect_ is narrower than two knob radii. The track then has zero
    // width, which value_at treats as keeping the current value.
    return {rect_.x0 + inset, cy - half, std::max(rect_.x0 + inset, rect_.x1 - inset), cy + half};
}

Point Slider::handle_centre() const
{
    const Rect track = track_rect();
    // The value is always within [min_, max_], so the fraction is 0..1 and places the centre
    // linearly along the track.
    const double fraction = (value_.value() - min_) / (max_ - min_);
    return {track.x0 + fraction * track.width(), (track.y0 + track.y1) / 2.0};
}

double Slider::value_at(double x) const
{
    const Rect track = track_rect();
    // A zero-width track cannot map a pointer to a value, so the value stays as it is.
    if (track.width() <= 0.0) {
        return value_.value();
    }
    // A pointer beyond either end is clamped to that end. For example, with track 9..211 and range
    // 0..150, x=110 gives a fraction of 0.5 and a value of 75.
    const double fraction = std::clamp((x - track.x0) / track.width(), 0.0, 1.0);
    double value = min_ + fraction * (max_ - min_);
    if (step_ > 0.0) {
        // Snapping counts steps from min_, not from zero. With step 10, the 75 above gives
        // round(7.5) = 8 steps, or 80. The result can pass max_ when the range is not a multiple
        // of the step; change_to clamps it.
        value = min_ + std::round((value - min_) / step_) * step_;
    }
    return value;
}

void Slider::draw(DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    // Nothing is drawn without a cairo context or before layout has given an area.
    if (cr == nullptr || rect_.area() <= 0.0) {
        return;
    }
    const Theme& theme = ctx.theme();
    const bool enabled = is_enabled();
    const Rect track = track_rect();
    const Point handle = handle_centre();
    const double radius = track.height() / 2.0;
    // The whole track is painted first. In high contrast it gets a stronger fill and a
    // text-coloured outline.
    paint::fill_rounded(cr, track, radius, theme.high_contrast ? theme.outline_strong : theme.surface_raised);
    if (theme.high_contrast) {
        paint::stroke_rounded(cr, track, radius, theme.text, 1.0);
    }
    const Color fill = enabled ? theme.accent : theme.text_disabled;
    // The filled part runs from the track's start to the knob's centre. It is in the accent colour
    // when enabled, otherwise in the disabled text colour.
    paint::fill_rounded(cr, Rect{track.x0, track.y0, handle.x, track.y1}, radius, fill);

    // The knob grows by 10% while it is being dragged.
    const double knob = handle_radius * scale_ * (capturing_ ? 1.1 : 1.0);
    // Saving and restoring keeps this path, colour and line width from reaching later drawing.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, handle.x, handle.y, knob, 0.0, 2.0 * std::numbers::pi);
    paint::set_color(cr, enabled ? (theme.is_dark ? theme.text : Color::rgb(0xFFFFFF)) : theme.surface_raised);
    // fill_preserve keeps the circle path so the outline can stroke the same shape.
    cairo_fill_preserve(cr);
    paint::set_color(cr, theme.high_contrast ? theme.text : (enabled ? fill : theme.outline_strong));
    cairo_set_line_width(cr, theme.high_contrast ? 2.0 : 1.5);
    cairo_stroke(cr);
    // The hover halo is 4 scaled points wider than the knob and is drawn only when the slider is
    // enabled and not being dragged.
    if (hovered_ && enabled && !capturing_) {
        cairo_new_path(cr);
        cairo_arc(cr, handle.x, handle.y, knob + 4.0 * scale_, 0.0, 2.0 * std::numbers::pi);
        paint::set_color(cr, theme.accent.with_alpha(0.18f));
        cairo_fill(cr);
    }
    cairo_restore(cr);
    // Drawn after the restore, as a ring around the knob's square bounds rather than around the
    // whole slider.
    if (focused_) {
        const double ring = knob + 1.0;
        paint::focus_ring(cr, theme, Rect{handle.x - ring, handle.y - ring, handle.x + ring, handle.y + ring}, ring);
    }
}

void Slider::handle_event(const Event& event, DispatchContext& ctx)
{
    // Can be empty. Each branch below checks it before using a position.
    const std::optional<Point> pointer = ctx.pointer(event);
    if (event.get<PointerMove>() != nullptr) {
        // While capturing, the value follows the pointer minus grab_offset_, so the knob keeps the
        // same offset under the pointer. The move is marked handled even when the value does not
        // change.
        if (capturing_ && pointer) {
            if (change_to(value_at(pointer->x - grab_offset_), false)) {
                ctx.changed = true;
            }
            ctx.handled = true;
            return;
        }
        // Hover covers the whole rect_, not just the knob.
        const bool inside = pointer && rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            ctx.changed = true;
        }
        return;
    }
    if (event.get<PointerLeave>() != nullptr) {
        if (hovered_) {
            hovered_ = false;
            ctx.changed = true;
        }
        return;
    }
    if (const auto* button = event.get<PointerButton>()) {
        // Only the left button with a known position counts. Other buttons do not end a drag
        // either.
        if (button->button != MouseButton::Left || !pointer) {
            return;
        }
        if (button->pressed) {
            // The press is ignored if another widget already handled it, if it falls outside
            // rect_, or if the slider is disabled. It then becomes capturing_, which
            // wants_pointer_capture reports, and the node is put in ctx.request.
            if (rect_.contains(*pointer) && !ctx.handled && is_enabled()) {
                capturing_ = true;
                drag_changed_ = false;
                ctx.request = ctx.node;
                ctx.handled = true;
                ctx.changed = true;
                // A press on the knob takes hold of it where it is (the value moves only with the pointer); a press
                // elsewhere on the track moves the knob there.
                const Point handle = handle_centre();
                const double reach = handle_radius * scale_;
                // Reach is a square around the knob centre. At scale 1 with the knob at x=110, a
                // press at 115 sets the offset to 5; moving the pointer to 125 then asks value_at
                // for 120.
                if (std::abs(pointer->x - handle.x) <= reach && std::abs(pointer->y - handle.y) <= reach) {
                    grab_offset_ = pointer->x - handle.x;
                } else {
                    grab_offset_ = 0.0;
                    // A press on the track jumps the value at once, but like a drag it is emitted
                    // only on release.
                    change_to(value_at(pointer->x), false);
                }
            }
            return;
        }
        // A release anywhere ends the capture, even outside rect_.
        if (capturing_) {
            capturing_ = false;
            if (drag_changed_) {
                emit();  // one invocation for the whole drag
                drag_changed_ = false;
            }
            ctx.handled = true;
            ctx.changed = true;
        }
        return;
    }
    const auto* key = event.get<KeyDown>();
    // Keys act only while focused and enabled, and not with Control, Alt or Super held. Shift is
    // allowed and changes nothing.
    if (key == nullptr || !focused_ || !is_enabled() || key->modifiers.control || key->modifiers.alt ||
        key->modifiers.super) {
        return;
    }
    const double current = value_.value();
    std::optional<double> next;
    switch (key->key) {
    case Key::Left:
    // Left and Down both decrease. step() applies even when no step was set.
    case Key::Down: next = current - step(); break;
    case Key::Right:
    case Key::Up: next = current + step(); break;
    // Page keys move ten steps. For example, a range of 0..150 with no step moves 15.
    case Key::PageDown: next = current - 10.0 * step(); break;
    case Key::PageUp: next = current + 10.0 * step(); break;
    case Key::Home: next = min_; break;
    case Key::End: next = max_; break;
    // Any other key is left for other handlers.
    default: return;
    }
    // Emits at once through the default emit_now. The key counts as handled even when the value is
    // already at an end.
    change_to(*next);
    ctx.handled = true;
    ctx.changed = true;
}

std::optional<AccessNode> Slider::accessibility() const
{
    AccessNode node = named(AccessNode(access_role::slider));
    node = std::move(node).with_value(value_description()).with_bounds(rect_);
    // Reports step(), the step keys actually use, so an unset step shows as a hundredth of the
    // range.
    node.range = AccessRange{value_.value(), min_, max_, step()};
    node.focused = focused_;
    node.disabled = !is_enabled();
    return std::move(node)
        .with_action(Action::Kind::Increment)
        .with_action(Action::Kind::Decrement)
        .with_action(Action::Kind::SetNumericValue)
        .with_action(Action::Kind::Focus);
}

bool Slider::perform_action(const Action& action, ActionCtx /*ctx*/)
{
    switch (action.kind) {
    // Returns true whenever the slider is enabled, even when the value is already at the end and
    // does not move. It returns false only when disabled.
    case Action::Kind::Increment: return change_to(value_.value() + step()) || is_enabled();
    case Action::Kind::Decrement: return change_to(value_.value() - step()) || is_enabled();
    case Action::Kind::SetNumericValue:
        // A non-finite number is refused here instead of reaching clamp, which would turn it into
        // min_.
        if (!std::isfinite(action.number)) {
            return false;
        }
        return change_to(action.number) || is_enabled();
    default: return false;
    }
}

}  // namespace vorn_ui::widget::slider
