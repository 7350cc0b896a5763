/*
 * Drives one widget tree through frames and input. run_frame syncs the tree with the page
 * document, rebuilds the whole flex layout and paints with cairo. dispatch routes each event to a
 * capturing widget, the widget holding a press, or the root, then applies the driver's own focus,
 * Tab, activation and close keys. tree_, widgets_ and nodes_ are rebuilt on every layout pass;
 * press_owner_ is the one widget pointer carried across passes.
 */
#include "vorn_ui/frame.hpp"

#include "page_doc/page_doc.hpp"

#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/lazy_list.hpp"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vorn_ui {

namespace {

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Pre-order search: the root's own override wins over any child's, and the first child subtree
// that has one wins over later siblings.
std::optional<Theme> find_theme_override(const Widget& widget)
{
    if (std::optional<Theme> theme = widget.theme_override()) {
        return theme;
    }
    for (const Widget* child : widget.children()) {
        if (std::optional<Theme> theme = find_theme_override(*child)) {
            return theme;
        }
    }
    return std::nullopt;
}

// Walks the whole tree, laid out or not, so no widget keeps a stale focus flag.
void clear_focus(Widget& widget)
{
    if (widget.is_focused()) {
        widget.set_focus(false);
    }
    for (Widget* child : widget.children_mut()) {
        clear_focus(*child);
    }
}

}  // namespace

FrameDriver::FrameDriver(Widget& root) : root_(&root) {}
FrameDriver::~FrameDriver() = default;

// The old layout maps and press owner point into the replaced tree, so they are dropped; the next
// layout rebuilds the maps.
void FrameDriver::set_root(Widget& root)
{
    root_ = &root;
    tree_.clear();
    widgets_.clear();
    nodes_.clear();
    root_node_ = {};
    press_owner_ = nullptr;
}

void FrameDriver::set_viewport(double width, double height, double scale_factor)
{
    width_ = std::max(width, 1.0);
    height_ = std::max(height, 1.0);
    // A zero, negative, NaN or infinite scale becomes 1, so the divisions by scale_ in dispatch
    // stay finite.
    scale_ = scale_factor > 0.0 && std::isfinite(scale_factor) ? scale_factor : 1.0;
}

// Layout always runs after sync, since sync may change the tree; with a null cairo context the
// frame lays out without painting.
FrameStats FrameDriver::run_frame(cairo_t* cr, Instant now)
{
    FrameStats stats;
    sync(stats, now);
    stats.structure_changed = root_->take_structure_dirty();
    layout(stats);
    if (cr != nullptr) {
        draw(cr, stats);
    }
    return stats;
}

void FrameDriver::sync(FrameStats& stats, Instant now)
{
    if (document_ == nullptr) {
        return;
    }
    // Syncing can itself change the document, so another round runs while the revision moves, at
    // most max_sync_rounds times; the first round that leaves it unchanged ends the loop.
    for (std::size_t round = 0; round < max_sync_rounds; ++round) {
        const std::uint64_t revision = document_->revision();
        SyncContext ctx{.now = now};
        root_->sync(*document_, ctx);
        ++stats.sync_rounds;
        stats.synced = true;
        stats.sync_changed = stats.sync_changed || ctx.changed;
        if (document_->revision() == revision) {
            break;
        }
    }
}

void FrameDriver::layout(FrameStats& stats)
{
    const auto start = std::chrono::steady_clock::now();
    std::optional<Theme> override_theme = find_theme_override(*root_);
    // A theme supplied by a widget in the tree replaces the driver's theme for this frame only.
    frame_theme_ = override_theme ? std::move(*override_theme) : theme_;
    text_.set_scales(frame_theme_.ui_scale, frame_theme_.text_scale);

    // The layout is built from nothing each time, so node ids from the previous pass are invalid
    // after this.
    tree_.clear();
    widgets_.clear();
    nodes_.clear();
    const StyleContext style{frame_theme_, width_, height_, scale_};
    root_node_ = root_->build_layout(tree_, style, widgets_);
    tree_.compute_layout(root_node_,
                         {flex_layout::AvailableSpace::definite(static_cast<float>(width_)),
                          flex_layout::AvailableSpace::definite(static_cast<float>(height_))},
                         widgets_.measure_fn(text_));
    root_->apply_layout(tree_, root_node_, 0.0, 0.0);
    widgets_.for_each([this](NodeId node, Widget& widget) { nodes_.emplace(&widget, node); });
    // After a rebuild the press owner may be gone and another widget built where it lay: its pointer is not trusted
    // then. The release reaches every widget, and the one holding the press (a page's control that took the press
    // over from the one it replaced) ends it.
    if (press_owner_ != nullptr && (stats.structure_changed || !in_layout(press_owner_))) {
        press_owner_ = nullptr;
    }
    stats.nodes = tree_.node_count();
    stats.layout_ms = ms_since(start);
}

void FrameDriver::draw(cairo_t* cr, FrameStats& stats)
{
    const auto start = std::chrono::steady_clock::now();
    cairo_save(cr);
    cairo_scale(cr, scale_, scale_);
    cairo_set_source_rgba(cr, frame_theme_.background.r, frame_theme_.background.g, frame_theme_.background.b, 1.0);
    // SOURCE replaces whatever the surface held with the opaque background; widgets then blend
    // OVER it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    {
        DrawContext ctx(cr, &text_, frame_theme_, scale_);
        root_->draw_with_presence(ctx);
        OverlayRecord overlay{.viewport = Rect{0.0, 0.0, width_, height_}};
        // The overlay pass runs after the tree is drawn, so its layer lies on top of every widget.
        root_->draw_overlay(ctx, overlay);
    }
    cairo_restore(cr);
    root_->mark_drawn();
    stats.draw_ms = ms_since(start);
}

std::optional<NodeId> FrameDriver::node_of(const Widget& widget) const
{
    const auto it = nodes_.find(&widget);
    if (it == nodes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

DispatchContext FrameDriver::context_for(NodeId node) const
{
    DispatchContext ctx;
    ctx.scale_factor = scale_;
    ctx.node = node;
    ctx.tree = &tree_;
    return ctx;
}

Widget* FrameDriver::first_in_layout(bool (*test)(const Widget&)) const
{
    Widget* found = nullptr;
    // Pre-order, stopping at the first match; a widget that passes the test but is not laid out is
    // skipped, while its children are still searched.
    const auto visit = [this, test, &found](auto& self, Widget& widget) -> void {
        if (found != nullptr) {
            return;
        }
        if (test(widget) && in_layout(&widget)) {
            found = &widget;
            return;
        }
        for (Widget* child : widget.children_mut()) {
            self(self, *child);
        }
    };
    visit(visit, *root_);
    return found;
}

Widget* FrameDriver::capture_owner() const
{
    return first_in_layout([](const Widget& widget) { return widget.wants_pointer_capture(); });
}

Widget* FrameDriver::deepest_at_impl(Widget& widget, Point point, bool (*accept)(const Widget&, const void*),
                                     const void* data) const
{
    if (!in_layout(&widget)) {
        return nullptr;
    }
    const std::optional<Rect> clip = widget.child_clip_rect();
    if (!clip || clip->contains(point)) {
        const std::vector<Widget*> children = widget.children_mut();
        // Later children are drawn above earlier ones, so they are tried first and the topmost hit
        // wins; a widget with a clip rect offers its children only inside it.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (Widget* hit = deepest_at_impl(**it, point, accept, data)) {
                return hit;
            }
        }
    }
    if (widget.get_rect().contains(point) && accept(widget, data)) {
        return &widget;
    }
    return nullptr;
}

Widget* FrameDriver::focused() const
{
    return first_in_layout([](const Widget& widget) { return widget.is_focused(); });
}

std::vector<Widget*> FrameDriver::focus_order() const
{
    std::vector<Widget*> order;
    const auto visit = [this, &order](auto& self, Widget& widget) -> void {
        if (!in_layout(&widget)) {
            return;
        }
        // Disabled widgets and widgets with no area are not Tab stops.
        if (widget.is_focusable() && widget.is_enabled() && widget.get_rect().area() > 0.0) {
            order.push_back(&widget);
        }
        // A list is one stop: of its rows only the current one (its tab stop, or the row holding the focus) lends
        // its controls to the order; the arrows move between rows.
        if (const auto* item = dynamic_cast<const ListItem*>(&widget); item != nullptr && !item->in_tab_order()) {
            return;
        }
        for (Widget* child : widget.children_mut()) {
            self(self, *child);
        }
    };
    visit(visit, *root_);
    return order;
}

void FrameDriver::reveal(Widget& widget)
{
    // Twice: an outer scroll view measures the target where an inner one has just moved it.
    for (int pass = 0; pass < 2; ++pass) {
        root_->reveal_descendant(&widget);
        FrameStats stats;
        layout(stats);
    }
}

void FrameDriver::focus(Widget* widget)
{
    // Refocusing the focused widget does nothing, so it is not scrolled into view again; nullptr
    // only clears the focus.
    if (widget != nullptr && widget == focused()) {
        return;
    }
    clear_focus(*root_);
    if (widget != nullptr) {
        widget->set_focus(true);
        reveal(*widget);
    }
}

bool FrameDriver::focus_next(bool backwards)
{
    if (!has_layout()) {
        FrameStats stats;
        layout(stats);
    }
    const std::vector<Widget*> order = focus_order();
    if (order.empty()) {
        return false;
    }
    Widget* current = focused();
    const auto it = std::find(order.begin(), order.end(), current);
    Widget* next = nullptr;
    if (it == order.end()) {
        // With no focused widget in the order, Tab enters at the first stop and Shift+Tab at the
        // last.
        next = backwards ? order.back() : order.front();
    } else {
        const auto index = static_cast<std::size_t>(it - order.begin());
        // Wraps around: with three stops and the focus on index 0, backwards gives (0 + 3 - 1) % 3
        // = 2 and forwards gives 1.
        next = backwards ? order[(index + order.size() - 1) % order.size()] : order[(index + 1) % order.size()];
    }
    if (next == current) {
        return false;
    }
    focus(next);
    return true;
}

DispatchResult FrameDriver::dispatch(const Event& event, Instant now)
{
    if (!has_layout()) {
        FrameStats stats;
        layout(stats);
    }
    DispatchResult result;
    const std::optional<Point> physical = event.pointer_position();
    const bool pointer_event = physical.has_value();
    // Pointer events go first to a widget asking for capture, then to a laid-out widget still
    // holding a press, and otherwise down from the root.
    Widget* owner = pointer_event ? capture_owner() : nullptr;
    if (pointer_event && owner == nullptr && press_owner_ != nullptr && in_layout(press_owner_)) {
        owner = press_owner_;
    }

    DispatchContext ctx = context_for(root_node_);
    ctx.now = now;
    if (owner != nullptr) {
        ctx.node = *node_of(*owner);  // NOLINT(bugprone-unchecked-optional-access): the owner is laid out
        owner->handle_event(event, ctx);
    } else {
        root_->handle_event(event, ctx);
    }
    result.handled = ctx.handled;
    result.changed = ctx.changed;

    if (const auto* button = event.get<PointerButton>()) {
        if (button->pressed) {
            // A widget named by the handler's request becomes the press owner and takes the focus
            // when it is focusable.
            Widget* requested = ctx.request ? widgets_.find(*ctx.request) : nullptr;
            Widget* before = focused();
            if (requested != nullptr) {
                press_owner_ = requested;
                if (requested->is_focusable()) {
                    focus(requested);
                }
            } else if (owner == nullptr && physical && button->button == MouseButton::Left) {
                // Event positions are physical pixels while layout is logical: x 300 at scale 1.5
                // is 200.
                const Point logical{physical->x / scale_, physical->y / scale_};
                focus(deepest_at(logical, [](const Widget& w) { return w.is_focusable() && w.is_enabled(); }));
            }
            result.focus_changed = focused() != before;
        } else {
            // Any button release ends the press, whichever button it is.
            press_owner_ = nullptr;
        }
    }

    // These keys act only when no widget handled the event first.
    if (const auto* key = event.get<KeyDown>(); key != nullptr && !ctx.handled) {
        const bool control_only =
            key->modifiers.control && !key->modifiers.shift && !key->modifiers.alt && !key->modifiers.super;
        // Ctrl+W or Ctrl+Q with no other modifier asks the window to close.
        if (key->key == Key::Character && control_only && (key->character == U'w' || key->character == U'q')) {
            result.close_requested = true;
            result.handled = true;
        } else if (key->key == Key::Tab && !key->modifiers.control && !key->modifiers.alt && !key->modifiers.super) {
            // Shift reverses the direction, and Tab counts as handled even when the focus could
            // not move.
            result.focus_changed = focus_next(key->modifiers.shift);
            result.handled = true;
        } else if ((key->key == Key::Enter || key->key == Key::Space) && !ctx.changed && !key->repeat &&
                   !key->modifiers.any()) {
            // Enter or Space activates the focused widget only if the handler changed nothing, the
            // key is not an autorepeat and no modifier is held; the result reflects whether the
            // widget acted.
            if (Widget* target = focused(); target != nullptr && target->is_enabled()) {
                const bool done = target->perform_action(Action::activate(), ctx.action_context);
                result.handled = done;
                result.changed = done;
            }
        }
    }
    return result;
}

}  // namespace vorn_ui
