/*
 * Implements a vertical scroll view over one child, whose steps share the scroll offset, the
 * offset and content height of the last layout, and the ui scale. sync passes the child a viewport
 * and applies any scroll it requests afterwards; build_layout puts the child's node in a scrolling
 * column that takes its parent's space; apply_layout clamps and rounds the offset and places the
 * child shifted up by it. draw clips the child and paints the thumb from that state. handle_event
 * serves a thumb drag first, lets a press on the bar beat the content, and scrolls by wheel or key
 * only after the child declined.
 */
#include "vorn_ui/widgets/scrollable.hpp"

#include "vorn_ui/paint.hpp"
#include "vorn_ui/widgets/lazy_list.hpp"

#include <cmath>
#include <limits>

namespace vorn_ui::widget::scrollable {

namespace {

// Pixels per arrow-key step at scale 1, multiplied by scale_ where used; a page step is derived
// from it in handle_own.
constexpr double line_step = 40.0;
constexpr double reveal_margin = 8.0;
// Scroll bar sizes at scale 1, each multiplied by scale_: the thumb is 6 wide, 3 from the view's
// right, top and bottom edges, and at least 24 tall unless the track itself is shorter.
constexpr double bar_width = 6.0;
constexpr double bar_inset = 3.0;
constexpr double min_thumb = 24.0;

// Looks only at descendants, depth first, not at the widget itself.
bool subtree_focused(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if (child->is_focused() || subtree_focused(*child)) {
            return true;
        }
    }
    return false;
}

// Any focusable descendant counts here, enabled or not and with or without an area, unlike
// has_tab_stop.
bool subtree_focusable(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if (child->is_focusable() || subtree_focusable(*child)) {
            return true;
        }
    }
    return false;
}

// The first widget below `widget` that Tab would reach (focusable, enabled, laid out with an area; of a list's rows
// only the current one's), none when there is none.
Widget* first_tab_stop(Widget& widget)
{
    for (Widget* child : widget.children_mut()) {
        if (child->is_focusable() && child->is_enabled() && child->get_rect().area() > 0.0) {
            return child;
        }
        // The focusable check runs first, so a list row that is itself a tab stop is still
        // returned; only the descendants of a row out of tab order are skipped.
        if (const auto* item = dynamic_cast<const ListItem*>(child); item != nullptr && !item->in_tab_order()) {
            continue;
        }
        if (Widget* found = first_tab_stop(*child)) {
            return found;
        }
    }
    return nullptr;
}

// Same walk and rules as first_tab_stop, answering only whether a stop exists.
bool has_tab_stop(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if (child->is_focusable() && child->is_enabled() && child->get_rect().area() > 0.0) {
            return true;
        }
        if (const auto* item = dynamic_cast<const ListItem*>(child); item != nullptr && !item->in_tab_order()) {
            continue;
        }
        if (has_tab_stop(*child)) {
            return true;
        }
    }
    return false;
}

// The event with its pointer position replaced by NaN (a point inside no rectangle).
Event hidden_position(const Event& event)
{
    // Comparisons with NaN are false, so containment tests on the copied position fail; events
    // without a position are copied unchanged.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Event copy = event;
    if (auto* move = std::get_if<PointerMove>(&copy.data)) {
        move->position = {nan, nan};
    } else if (auto* button = std::get_if<PointerButton>(&copy.data)) {
        button->position = {nan, nan};
    } else if (auto* wheel = std::get_if<PointerWheel>(&copy.data)) {
        wheel->position = {nan, nan};
    }
    return copy;
}

}  // namespace

Scrollable Scrollable::with_child(std::unique_ptr<Widget> child)
{
    Scrollable view;
    view.child_ = std::move(child);
    return view;
}

Scrollable Scrollable::holding_place() &&
{
    // A place-holding view stays focusable while its content has no tab stop, even when it does
    // not scroll (see is_focusable and the handoff in apply_layout).
    holds_place_ = true;
    return std::move(*this);
}

void Scrollable::set_child(std::unique_ptr<Widget> child)
{
    child_ = std::move(child);
    // A new child starts at the top; content height stays 0 until the next layout, so max_scroll
    // is 0 and scroll_to clamps every request to 0 meanwhile.
    offset_ = 0.0;
    laid_out_offset_ = 0.0;
    content_height_ = 0.0;
}

// For example content 1000 tall in a 400-tall view gives 600; content shorter than the view gives
// 0.
double Scrollable::max_scroll() const { return std::max(content_height_ - rect_.height(), 0.0); }

bool Scrollable::scroll_to(double offset)
{
    const double limit = max_scroll();
    // A NaN or infinite offset keeps the current one and so reports no change.
    const double clamped = std::isfinite(offset) ? std::clamp(offset, 0.0, limit) : offset_;
    if (clamped == offset_) {
        return false;
    }
    offset_ = clamped;
    return true;
}

Rect Scrollable::scrollbar_thumb() const
{
    const double limit = max_scroll();
    if (limit <= 0.0 || content_height_ <= 0.0) {
        return {};
    }
    const double view = rect_.height();
    const double track = std::max(view - 2.0 * bar_inset * scale_, 0.0);
    // The thumb's share of the track is the view's share of the content: view 400, content 1000,
    // scale 1 gives track 394 and thumb max(157.6, 24) = 157.6.
    const double thumb = std::min(std::max(track * view / content_height_, min_thumb * scale_), track);
    // The thumb travels the free track in proportion to offset / limit: with track 394, thumb
    // 157.6 and offset 300 of 600, its top sits at y0 + 3 + 118.2.
    const double y = rect_.y0 + bar_inset * scale_ + (track - thumb) * (offset_ / limit);
    const double x1 = rect_.x1 - bar_inset * scale_;
    return {x1 - bar_width * scale_, y, x1, y + thumb};
}

std::vector<const Widget*> Scrollable::children() const
{
    if (child_) {
        return {child_.get()};
    }
    return {};
}

std::vector<Widget*> Scrollable::children_mut()
{
    if (child_) {
        return {child_.get()};
    }
    return {};
}

ScrollViewport Scrollable::viewport_for_content(const std::optional<ScrollViewport>& outer) const
{
    // moved is the scroll made since the last layout, so content placed at laid_out_offset_ can
    // account for it without a new layout.
    ScrollViewport own{.view = rect_, .moved = offset_ - laid_out_offset_};
    if (outer) {
        // The view itself moves with the content of the scroll view around it.
        own.view.y0 -= outer->moved;
        own.view.y1 -= outer->moved;
        // In nested views the inner view is visible only where the outer one is, and their moves
        // add up.
        own.view = own.view.intersect(outer->view);
        own.moved += outer->moved;
    }
    return own;
}

void Scrollable::sync(page_doc::Document& doc, SyncContext& ctx)
{
    if (!child_) {
        return;
    }
    // The outer viewport is put back after the child's sync so that siblings and ancestors see
    // their own, not this view's.
    std::optional<ScrollViewport> outer = ctx.viewport;
    ctx.viewport = viewport_for_content(outer);
    child_->sync(doc, ctx);
    // Read from the viewport this view installed, before the outer one replaces it.
    const double request = ctx.viewport->scroll_request;
    ctx.viewport = outer;
    // The content asks from what it will lay out (it may have grown since the last layout): the layout that follows
    // keeps the offset within the content.
    if (request != 0.0 && std::isfinite(request)) {
        // Only the floor of 0 applies here; the upper clamp waits for apply_layout, since the
        // content may be taller after its next layout.
        const double offset = std::max(offset_ + request, 0.0);
        if (offset != offset_) {
            offset_ = offset;
            ctx.changed = true;
        }
    }
}

NodeId Scrollable::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    // Kept because scrollbar geometry, key steps and reveal margins are computed between layouts.
    scale_ = style.ui_scale();
    flex_layout::Style s;
    s.direction = flex_layout::FlexDirection::Column;
    s.align_items = flex_layout::Align::Stretch;
    s.overflow_y = flex_layout::Overflow::Scroll;
    // It takes the space its parent gives it, not its content's height: a fixed header above it keeps its size.
    s.flex_grow = 1.0f;
    s.flex_shrink = 1.0f;
    s.flex_basis = flex_layout::Dimension::points(0.0f);
    s.min_height = flex_layout::Dimension::points(0.0f);
    s.min_width = flex_layout::Dimension::points(0.0f);
    if (child_) {
        StyleContext inner = style;
        // The child builds its layout knowing the view it will be shown in.
        inner.viewport = viewport_for_content(style.viewport);
        child_node_ = child_->build_layout(tree, inner, widgets);
        flex_layout::Style child_style = tree.style(child_node_);
        child_style.flex_shrink = 0.0f;  // the content keeps its height; the view scrolls instead
        tree.set_style(child_node_, child_style);
        const NodeId only[] = {child_node_};
        node_ = tree.new_with_children(s, only);
    } else {
        child_node_ = {};
        node_ = tree.new_leaf(s);
    }
    widgets.insert(node_, *this);
    return node_;
}

void Scrollable::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    // Without a child or a valid child node the view falls back to an empty, unscrolled state.
    if (!child_ || !child_node_.valid()) {
        content_height_ = 0.0;
        offset_ = 0.0;
        laid_out_offset_ = 0.0;
        return;
    }
    const flex_layout::Layout& content = tree.layout(child_node_);
    // Measured from the view's top, so a child placed lower within the view adds its own top
    // offset to the height.
    content_height_ = content.y + content.height;
    // Clamped first so that content which shrank pulls the offset back inside the new limit.
    offset_ = std::clamp(offset_, 0.0, max_scroll());
    // Whole pixels keep the content sharp.
    offset_ = std::round(offset_);
    // Recorded so viewport_for_content can report the scroll made after this layout.
    laid_out_offset_ = offset_;
    // The child is placed offset_ above the view's top, which is how a later part of it comes into
    // view.
    child_->apply_layout(tree, child_node_, rect_.x0, rect_.y0 - offset_);
    if (focused_) {
        // The focus was the view's for want of a control: the first control that appeared takes it.
        if (Widget* first = first_tab_stop(*child_)) {
            focused_ = false;
            first->set_focus(true);
        }
    }
}

void Scrollable::draw(DrawContext& ctx) const
{
    {
        // The clip ends with this block, so the thumb and the focus ring are painted outside it.
        const DrawContext::ClipGuard clip = ctx.clip_to(rect_);
        if (child_) {
            child_->draw_with_presence(ctx);
        }
    }
    const Theme& theme = ctx.theme();
    if (ctx.cairo() != nullptr) {
        const Rect thumb = scrollbar_thumb();
        if (thumb.area() > 0.0) {
            // Opacity rises from 0.25 idle to 0.40 hovered to 0.55 dragging; high contrast uses
            // the opaque text colour instead.
            const float alpha = dragging_ ? 0.55f : (hovered_ ? 0.40f : 0.25f);
            paint::fill_rounded(ctx.cairo(), thumb, thumb.width() / 2.0,
                                theme.high_contrast ? theme.text : theme.text.with_alpha(alpha));
        }
        if (focused_) {
            paint::stroke_rounded(ctx.cairo(), rect_, theme.corner_radius * theme.ui_scale, theme.focus,
                                  theme.focus_width * theme.ui_scale);
        }
    }
}

bool Scrollable::key_scope(const Event& /*event*/) const
{
    // Keys scroll while the view or anything inside it has the focus, or while the pointer is over
    // it.
    return focused_ || hovered_ || (child_ && (child_->is_focused() || subtree_focused(*child_)));
}

bool Scrollable::handle_own(const Event& event, DispatchContext& ctx)
{
    const std::optional<Point> pointer = ctx.pointer(event);
    if (const auto* wheel = event.get<PointerWheel>()) {
        // Only a wheel over the view that actually moves it is consumed; at either end the event
        // stays unhandled for an outer view.
        if (pointer && rect_.contains(*pointer) && scroll_by(wheel->delta_y)) {
            ctx.handled = true;
            ctx.changed = true;
            return true;
        }
        return false;
    }
    if (const auto* button = event.get<PointerButton>()) {
        if (!button->pressed || button->button != MouseButton::Left || !pointer || !rect_.contains(*pointer)) {
            return false;
        }
        const Rect thumb = scrollbar_thumb();
        if (thumb.area() <= 0.0) {
            return false;
        }
        // The bar's hit area runs from just left of the thumb to the view's right edge over the
        // view's full height.
        const Rect track{thumb.x0 - bar_inset * scale_, rect_.y0, rect_.x1, rect_.y1};
        if (!track.contains(*pointer)) {
            return false;
        }
        if (!thumb.contains(*pointer)) {
            // A press on the track moves the thumb's centre under the pointer, then drags from there.
            const double track_span = rect_.height() - 2.0 * bar_inset * scale_ - thumb.height();
            if (track_span > 0.0) {
                const double target = pointer->y - rect_.y0 - bar_inset * scale_ - thumb.height() / 2.0;
                scroll_to(target / track_span * max_scroll());
            }
        }
        // The drag starts from the offset after any jump, so later moves are measured from there.
        dragging_ = true;
        drag_start_y_ = pointer->y;
        drag_start_offset_ = offset_;
        ctx.handled = true;
        ctx.changed = true;
        return true;
    }
    if (const auto* key = event.get<KeyDown>()) {
        // Chords with Ctrl, Alt or Super are left to others; Shift does not block scrolling.
        if (!key_scope(event) || key->modifiers.control || key->modifiers.alt || key->modifiers.super) {
            return false;
        }
        // Example at scale 1: a 400-tall view pages by 360, a 60-tall one by the 40 floor.
        const double page = std::max(rect_.height() - line_step * scale_, line_step * scale_);
        bool moved = false;
        switch (key->key) {
        case Key::Up: moved = scroll_by(-line_step * scale_); break;
        case Key::Down: moved = scroll_by(line_step * scale_); break;
        case Key::PageUp: moved = scroll_by(-page); break;
        case Key::PageDown: moved = scroll_by(page); break;
        case Key::Home: moved = scroll_to(0.0); break;
        case Key::End: moved = scroll_to(max_scroll()); break;
        // Other keys leave the event unhandled.
        default: return false;
        }
        if (moved) {
            ctx.handled = true;
            ctx.changed = true;
        }
        // True only when the view moved, so a key pressed at either end passes on.
        return moved;
    }
    return false;
}

void Scrollable::handle_event(const Event& event, DispatchContext& ctx)
{
    const std::optional<Point> pointer = ctx.pointer(event);
    // While dragging, moves and the release are consumed here and never reach the content.
    if (dragging_) {
        if (const auto* move = event.get<PointerMove>(); move != nullptr && pointer) {
            const Rect thumb = scrollbar_thumb();
            const double track_span = rect_.height() - 2.0 * bar_inset * scale_ - thumb.height();
            if (track_span > 0.0 &&
                scroll_to(drag_start_offset_ + (pointer->y - drag_start_y_) / track_span * max_scroll())) {
                ctx.changed = true;
            }
            ctx.handled = true;
            return;
        }
        // Any released button ends the drag.
        if (const auto* button = event.get<PointerButton>(); button != nullptr && !button->pressed) {
            dragging_ = false;
            ctx.changed = true;
            ctx.handled = true;
            return;
        }
    }
    if (event.get<PointerMove>() != nullptr || event.get<PointerLeave>() != nullptr) {
        const bool inside = pointer && rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            // Hover only changes the thumb's colour, so a redraw is asked for only while there is
            // a thumb.
            if (max_scroll() > 0.0) {
                ctx.changed = true;
            }
        }
    }
    // A press on the scroll bar belongs to the view, not to the content below it.
    if (event.get<PointerButton>() != nullptr && !ctx.handled && handle_own(event, ctx)) {
        return;
    }
    if (child_) {
        const NodeId own = ctx.node;
        ctx.node = child_node_;
        // Outside the view the child gets NaN positions, so clipped-away widgets neither hover nor
        // take clicks.
        if (pointer && !rect_.contains(*pointer)) {
            child_->handle_event(hidden_position(event), ctx);
        } else {
            child_->handle_event(event, ctx);
        }
        ctx.node = own;
    }
    // Wheel and keys reach the view last, so an inner scroll view or a focused control uses them
    // first.
    if (!ctx.handled && event.get<PointerButton>() == nullptr) {
        handle_own(event, ctx);
    }
}

bool Scrollable::reveal_descendant(const Widget* target)
{
    // Nothing is scrolled when the base call returns false.
    if (!Widget::reveal_descendant(target)) {
        return false;
    }
    const Rect t = target->get_rect();
    const double margin = reveal_margin * scale_;
    const double top = rect_.y0 + margin;
    const double bottom = rect_.y1 - margin;
    // Example with view 0–400 and margin 8: a target 390–450 scrolls down 58 to show its bottom; a
    // target 100–900, taller than the view, scrolls only 92 so its top stays 8 below the view's
    // top.
    if (t.y0 < top) {
        scroll_by(t.y0 - top);
    } else if (t.y1 > bottom) {
        // Down until the bottom shows, but never so far that the top leaves the view.
        scroll_by(std::min(t.y1 - bottom, t.y0 - top));
    }
    return true;
}

bool Scrollable::is_focusable() const
{
    if (!child_) {
        return false;
    }
    if (holds_place_ && !has_tab_stop(*child_)) {
        return true;
    }
    // Otherwise it takes the focus only when it scrolls and nothing inside can, so key scrolling
    // stays reachable.
    return max_scroll() > 0.0 && !subtree_focusable(*child_);
}

std::optional<AccessNode> Scrollable::accessibility() const
{
    // The view has the focus when it holds the keyboard's place (a page still loading) or scrolls by the keys: a
    // screen reader is told so, or Tab into the page would seem to go nowhere.
    AccessNode node;
    // Only the focus state is reported; no role, label or bounds are set here.
    node.focused = focused_;
    return node;
}

}  // namespace vorn_ui::widget::scrollable
