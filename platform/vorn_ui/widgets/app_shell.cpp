/*
 * Lays out a navigation sidebar, with an optional search field above it, beside a content area,
 * and switches to a narrow form below a breakpoint. In the narrow form a top bar with a menu
 * button shows either the sidebar or the content, never both. Builder and setter calls only change
 * flags and owned parts, and most of them raise structure_dirty_ for take_structure_dirty to
 * report. Each pass, build_layout decides the form, takes any pending menu request and records
 * node ids and visibility. apply_layout, draw and handle_event then rely on those values, so
 * build_layout must run before them.
 */
#include "vorn_ui/widgets/app_shell.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"

#include <cairo.h>

#include <cmath>
#include <utility>

namespace vorn_ui::widget::app_shell {

namespace {

// These sizes are unscaled; style.scaled converts them for the current scale.
constexpr float bar_height = 48.0f;
constexpr float menu_size = 36.0f;
constexpr float search_padding_x = 12.0f;
constexpr float search_padding_top = 12.0f;
constexpr float search_padding_bottom = 8.0f;

// Descends through children() to any depth. In the wide form the menu button is not listed, so it
// is not consulted.
bool any_needs_idle_sync(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if (child->needs_idle_sync() || any_needs_idle_sync(*child)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The narrow form's menu button: opens and closes the navigation.
class ShellMenuButton final : public Widget {
public:
    // The button never changes the shell directly. It only raises requested_, which the shell
    // reads through take_request in handle_event or build_layout.
    VORN_WIDGET_IDENTITY("vorn_ui::widget::app_shell::ShellMenuButton", "ShellMenuButton")

    void set_open(bool open) { open_ = open; }
    // A press or an activation since the shell last asked.
    bool take_request() { return std::exchange(requested_, false); }

    // The button has no document state to sync.
    void sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) override {}
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override
    {
        flex_layout::Style s;
        s.width = flex_layout::Dimension::points(style.scaled(menu_size));
        s.height = flex_layout::Dimension::points(style.scaled(menu_size));
        // A shrink of zero keeps the button square when the bar is tight.
        s.flex_shrink = 0.0f;
        const NodeId node = tree.new_leaf(s);
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override
    {
        rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    }
    void draw(DrawContext& ctx) const override
    {
        cairo_t* cr = ctx.cairo();
        if (cr == nullptr) {
            return;
        }
        const Theme& theme = ctx.theme();
        const double radius = theme.corner_radius * theme.ui_scale;
        // The fill depends on the open, hovered and pressed states together.
        const auto tier =
            chrome::shell::selection_tier(theme, chrome::shell::selection_state(open_, hovered_, pressed_));
        paint::fill_rounded(cr, rect_, radius, tier.fill);
        // Three lines (closed) or a cross (open).
        const double s = theme.ui_scale;
        const double cx = (rect_.x0 + rect_.x1) / 2.0;
        const double cy = (rect_.y0 + rect_.y1) / 2.0;
        // Saving and restoring the context keeps this line width, cap and colour from leaking into
        // later drawing.
        cairo_save(cr);
        paint::set_color(cr, theme.text);
        cairo_set_line_width(cr, 1.75 * s);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // The open form draws two 12-unit diagonals. The closed form draws three 16-unit lines at
        // -6, 0 and +6 from the centre, all multiplied by the scale.
        if (open_) {
            cairo_move_to(cr, cx - 6 * s, cy - 6 * s);
            cairo_line_to(cr, cx + 6 * s, cy + 6 * s);
            cairo_move_to(cr, cx + 6 * s, cy - 6 * s);
            cairo_line_to(cr, cx - 6 * s, cy + 6 * s);
        } else {
            for (double dy : {-6.0, 0.0, 6.0}) {
                cairo_move_to(cr, cx - 8 * s, cy + dy * s);
                cairo_line_to(cr, cx + 8 * s, cy + dy * s);
            }
        }
        cairo_stroke(cr);
        cairo_restore(cr);
        if (focused_) {
            paint::focus_ring(cr, theme, rect_, radius);
        }
    }
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        const std::optional<Point> pointer = ctx.pointer(event);
        if (event.get<PointerMove>() != nullptr) {
            const bool inside = pointer && rect_.contains(*pointer);
            // ctx.changed is raised only when hover actually flips, not on every move.
            if (inside != hovered_) {
                hovered_ = inside;
                ctx.changed = true;
            }
        } else if (const auto* button = event.get<PointerButton>();
                   button != nullptr && button->button == MouseButton::Left) {
            const bool inside = pointer && rect_.contains(*pointer);
            // A press that another widget already handled is ignored. Otherwise the button stores
            // its own node in ctx.request and marks the press handled.
            if (button->pressed && inside && !ctx.handled) {
                pressed_ = true;
                ctx.request = ctx.node;
                ctx.handled = true;
                ctx.changed = true;
            } else if (!button->pressed && pressed_) {
                pressed_ = false;
                ctx.changed = true;
                if (inside) {
                    requested_ = true;
                    ctx.handled = true;
                }
            }
        } else if (const auto* key = event.get<KeyDown>(); key != nullptr && focused_ && !key->repeat && !ctx.handled &&
                                                           (key->key == Key::Enter || key->key == Key::Space)) {
            // Enter or Space counts as a request only while the button is focused, and repeats are
            // ignored.
            requested_ = true;
            ctx.handled = true;
            ctx.changed = true;
        }
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] std::optional<std::uint8_t> hit_test(Point point) const override
    {
        return rect_.contains(point) ? std::optional<std::uint8_t>(hit_code_control) : std::nullopt;
    }
    [[nodiscard]] bool is_focusable() const override { return true; }
    void set_focus(bool focused) override { focused_ = focused; }
    [[nodiscard]] bool is_focused() const override { return focused_; }
    // No change flag is raised here. The shell picks up the request the next time it runs
    // handle_event or build_layout.
    bool perform_action(const Action& action, ActionCtx /*ctx*/) override
    {
        if (action.kind != Action::Kind::Activate) {
            return false;
        }
        requested_ = true;
        return true;
    }
    [[nodiscard]] std::optional<AccessNode> accessibility() const override
    {
        // The label and the expanded state follow open_, which the shell sets through set_open in
        // every build_layout.
        AccessNode node = AccessNode(access_role::button)
                              .with_label(open_ ? "Hide navigation" : "Show navigation")
                              .with_bounds(rect_)
                              .with_action(Action::Kind::Activate);
        node.focused = focused_;
        node.expanded = open_;
        return node;
    }

private:
    Rect rect_{};
    bool open_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    bool requested_ = false;
};

// The menu button is created even in the wide form, so build_layout and handle_event can use menu_
// without checking it.
AppShell::AppShell(std::unique_ptr<Widget> nav, std::unique_ptr<Widget> content)
    : nav_(std::move(nav)), content_(std::move(content)), menu_(std::make_unique<ShellMenuButton>())
{}

AppShell::~AppShell() = default;
AppShell::AppShell(AppShell&&) noexcept = default;
AppShell& AppShell::operator=(AppShell&&) noexcept = default;

// The builders are &&-qualified, so they chain on a temporary and move the whole shell out at each
// step.
AppShell AppShell::with_search(std::unique_ptr<Widget> search) &&
{
    search_ = std::move(search);
    return std::move(*this);
}

AppShell AppShell::with_narrow_screen(bool enabled) &&
{
    // Disabling the narrow form also closes the navigation directly, without setting
    // structure_dirty_.
    narrow_enabled_ = enabled;
    if (!enabled) {
        narrow_ = false;
        nav_open_ = false;
    }
    return std::move(*this);
}

AppShell AppShell::with_sidebar_width(float width) &&
{
    sidebar_width_ = width;
    return std::move(*this);
}

AppShell AppShell::with_breakpoint(float width) &&
{
    breakpoint_ = width;
    return std::move(*this);
}

AppShell AppShell::with_window_width(float width) &&
{
    // This reads narrow_enabled_ and breakpoint_, so it must come after those builders. It
    // compares unscaled values: with breakpoint 600 and width 500 the shell starts narrow.
    set_narrow(narrow_enabled_ && breakpoint_ > width);
    return std::move(*this);
}

AppShell AppShell::with_label(std::string label) &&
{
    label_ = std::move(label);
    return std::move(*this);
}

void AppShell::set_nav(std::unique_ptr<Widget> nav)
{
    nav_ = std::move(nav);
    structure_dirty_ = true;
}

void AppShell::set_content(std::unique_ptr<Widget> content)
{
    content_ = std::move(content);
    structure_dirty_ = true;
}

std::unique_ptr<Widget> AppShell::replace_content(std::unique_ptr<Widget> content)
{
    // The caller receives ownership of the previous content, which may be null.
    std::unique_ptr<Widget> old = std::exchange(content_, std::move(content));
    structure_dirty_ = true;
    return old;
}

void AppShell::notify_selection()
{
    // In the narrow form, an open navigation closes so the content becomes visible again.
    if (nav_open_) {
        set_nav_open(false);
    }
}

void AppShell::set_narrow(bool narrow)
{
    if (narrow != narrow_) {
        narrow_ = narrow;
        structure_dirty_ = true;
        // Leaving the narrow form closes the navigation, since nav_open_ only has meaning in that
        // form.
        if (!narrow_) {
            nav_open_ = false;
        }
    }
}

void AppShell::set_nav_open(bool open)
{
    if (open != nav_open_) {
        nav_open_ = open;
        structure_dirty_ = true;
    }
}

// The order is menu, search, nav, content. The menu appears only in the narrow form, but search
// and nav stay listed even while the sidebar is hidden, so tree walks still reach them.
std::vector<const Widget*> AppShell::children() const
{
    std::vector<const Widget*> list;
    if (narrow_ && menu_) {
        list.push_back(menu_.get());
    }
    for (const Widget* part : {search_.get(), nav_.get(), content_.get()}) {
        if (part != nullptr) {
            list.push_back(part);
        }
    }
    return list;
}

// This must list the same parts in the same order as children().
std::vector<Widget*> AppShell::children_mut()
{
    std::vector<Widget*> list;
    if (narrow_ && menu_) {
        list.push_back(menu_.get());
    }
    for (Widget* part : {search_.get(), nav_.get(), content_.get()}) {
        if (part != nullptr) {
            list.push_back(part);
        }
    }
    return list;
}

std::optional<std::string_view> AppShell::label() const
{
    if (label_) {
        return std::string_view(*label_);
    }
    return std::nullopt;
}

bool AppShell::needs_idle_sync() const { return any_needs_idle_sync(*this); }

bool AppShell::take_structure_dirty()
{
    // The own flag is exchanged before the ||, so one call clears both this flag and the base
    // flag. The base is always asked, because it is the left operand.
    const bool own = std::exchange(structure_dirty_, false);
    return Widget::take_structure_dirty() || own;
}

void AppShell::sync(page_doc::Document& doc, SyncContext& ctx)
{
    // The menu button is skipped because its sync does nothing.
    for (Widget* part : {search_.get(), nav_.get(), content_.get()}) {
        if (part != nullptr) {
            part->sync(doc, ctx);
        }
    }
}

NodeId AppShell::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    scale_ = style.ui_scale();
    // A non-finite scale, or one below 1, counts as 1. At scale 2 with breakpoint 600, the shell
    // turns narrow below a window width of 1200.
    const float factor = std::isfinite(scale_) ? std::max(scale_, 1.0f) : 1.0f;
    // Without a known window width, the previous form is kept.
    if (style.window_width && narrow_enabled_) {
        set_narrow(breakpoint_ * factor > static_cast<float>(*style.window_width));
    }
    // A release delivered to the menu button alone (it held the pointer) is seen here.
    if (menu_->take_request() && narrow_) {
        // take_request clears the request, so the same press cannot also toggle the navigation in
        // handle_event.
        set_nav_open(!nav_open_);
    }
    // This is set after any toggle so the button draws the icon that matches the new state.
    menu_->set_open(nav_open_);

    // All ids are reset so that a part not laid out this pass has an invalid node. apply_layout,
    // draw and handle_event check valid() before using any of them.
    sidebar_node_ = search_wrap_node_ = search_node_ = nav_node_ = content_node_ = bar_node_ = menu_node_ = {};
    // In the wide form the sidebar is always shown, and the content whenever it exists. In the
    // narrow form an open navigation shows only the sidebar and a closed one shows only the
    // content.
    sidebar_visible_ = !narrow_ || nav_open_;
    content_visible_ = content_ && (!narrow_ || !nav_open_);

    std::vector<NodeId> parts;
    if (narrow_) {
        menu_node_ = menu_->build_layout(tree, style, widgets);
        flex_layout::Style bar;
        bar.direction = flex_layout::FlexDirection::Row;
        bar.align_items = flex_layout::Align::Center;
        bar.height = flex_layout::Dimension::points(style.scaled(bar_height));
        bar.padding = flex_layout::Edges::symmetric(style.scaled(6.0f), 0.0f);
        bar.flex_shrink = 0.0f;
        // The bar holds only the button; the label is painted in draw rather than laid out.
        const NodeId bar_children[] = {menu_node_};
        bar_node_ = tree.new_with_children(bar, bar_children);
        parts.push_back(bar_node_);
    }
    if (sidebar_visible_) {
        std::vector<NodeId> column;
        if (search_) {
            search_node_ = search_->build_layout(tree, style, widgets);
            flex_layout::Style wrap;
            wrap.direction = flex_layout::FlexDirection::Column;
            wrap.align_items = flex_layout::Align::Stretch;
            wrap.padding = {style.scaled(search_padding_x), style.scaled(search_padding_x),
                            style.scaled(search_padding_top), style.scaled(search_padding_bottom)};
            wrap.flex_shrink = 0.0f;
            const NodeId only[] = {search_node_};
            search_wrap_node_ = tree.new_with_children(wrap, only);
            column.push_back(search_wrap_node_);
        }
        if (nav_) {
            nav_node_ = nav_->build_layout(tree, style, widgets);
            flex_layout::Style nav = tree.style(nav_node_);
            nav.flex_grow = 1.0f;
            nav.flex_shrink = 1.0f;
            // Growing with a zero minimum height lets the navigation fill the column and shrink
            // below its own content height.
            nav.min_height = flex_layout::Dimension::points(0.0f);
            tree.set_style(nav_node_, nav);
            column.push_back(nav_node_);
        }
        flex_layout::Style sidebar;
        sidebar.direction = flex_layout::FlexDirection::Column;
        sidebar.align_items = flex_layout::Align::Stretch;
        sidebar.flex_shrink = 0.0f;
        if (narrow_) {
            sidebar.flex_grow = 1.0f;
            sidebar.min_height = flex_layout::Dimension::points(0.0f);
        } else {
            // The wide sidebar width is scaled by the same factor: 240 at scale 1.5 gives 360.
            sidebar.width = flex_layout::Dimension::points(sidebar_width_ * factor);
        }
        sidebar_node_ = tree.new_with_children(sidebar, column);
        parts.push_back(sidebar_node_);
    }
    if (content_visible_) {
        content_node_ = content_->build_layout(tree, style, widgets);
        flex_layout::Style content = tree.style(content_node_);
        content.flex_grow = 1.0f;
        content.flex_shrink = 1.0f;
        // A zero basis and zero minimums make the content take exactly the space left over, not
        // its intrinsic size.
        content.flex_basis = flex_layout::Dimension::points(0.0f);
        content.min_width = flex_layout::Dimension::points(0.0f);
        content.min_height = flex_layout::Dimension::points(0.0f);
        tree.set_style(content_node_, content);
        parts.push_back(content_node_);
    }
    flex_layout::Style shell;
    // The narrow form stacks the bar above the sidebar or the content. The wide form places the
    // sidebar to the left of the content.
    shell.direction = narrow_ ? flex_layout::FlexDirection::Column : flex_layout::FlexDirection::Row;
    shell.align_items = flex_layout::Align::Stretch;
    shell.width = flex_layout::Dimension::percent(1.0f);
    shell.height = flex_layout::Dimension::percent(1.0f);
    const NodeId node = tree.new_with_children(shell, parts);
    widgets.insert(node, *this);
    return node;
}

void AppShell::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    // The rects are cleared so draw never uses a stale bar or sidebar rect from an earlier form.
    bar_rect_ = {};
    sidebar_rect_ = {};
    if (bar_node_.valid()) {
        // Each part is placed relative to its parent's origin: the menu inside the bar, the search
        // inside its wrapper, and the nav inside the sidebar.
        bar_rect_ = rect_from_layout(tree, bar_node_, rect_.x0, rect_.y0);
        menu_->apply_layout(tree, menu_node_, bar_rect_.x0, bar_rect_.y0);
    }
    if (sidebar_node_.valid()) {
        sidebar_rect_ = rect_from_layout(tree, sidebar_node_, rect_.x0, rect_.y0);
        if (search_wrap_node_.valid() && search_) {
            const Rect wrap = rect_from_layout(tree, search_wrap_node_, sidebar_rect_.x0, sidebar_rect_.y0);
            search_->apply_layout(tree, search_node_, wrap.x0, wrap.y0);
        }
        if (nav_node_.valid() && nav_) {
            nav_->apply_layout(tree, nav_node_, sidebar_rect_.x0, sidebar_rect_.y0);
        }
    }
    if (content_node_.valid() && content_) {
        content_->apply_layout(tree, content_node_, rect_.x0, rect_.y0);
    }
}

void AppShell::draw(DrawContext& ctx) const
{
    const Theme& theme = ctx.theme();
    cairo_t* cr = ctx.cairo();
    // Backgrounds need cairo, but the parts below are still asked to draw without it.
    if (cr != nullptr) {
        paint::fill_rect(cr, rect_, theme.background);
        if (sidebar_visible_) {
            paint::fill_rect(cr, sidebar_rect_, theme.sidebar);
            if (!narrow_) {
                // The separator sits one unit inside the sidebar's right edge, and only in the
                // wide form.
                paint::vline(cr, sidebar_rect_.x1 - 1.0, sidebar_rect_.y0, sidebar_rect_.y1, theme.separator);
            }
        }
        if (narrow_) {
            paint::fill_rect(cr, bar_rect_, theme.sidebar);
            paint::hline(cr, bar_rect_.x0, bar_rect_.x1, bar_rect_.y1 - 1.0, theme.separator);
        }
    }
    if (narrow_) {
        menu_->draw_with_presence(ctx);
        if (TextRenderer* text = ctx.text(); text != nullptr && label_ && cr != nullptr) {
            const float size = text->renderer_input_style(15.0f).size;
            const Rect menu = menu_->get_rect();
            const Size label = text->measure(*label_, size, TextStyle::Bold);
            // The label sits 10 scaled units right of the menu and is centred in the bar. For
            // example, a bar 48 high and a label 18 high give an offset of 15.
            text->draw_text(cr, *label_, theme.text,
                            {menu.x1 + 10.0 * theme.ui_scale, bar_rect_.y0 + (bar_rect_.height() - label.height) / 2.0},
                            TextStyle::Bold, size);
        }
    }
    if (sidebar_visible_) {
        // The guard clips search and nav to the sidebar until it goes out of scope.
        const DrawContext::ClipGuard clip = ctx.clip_to(sidebar_rect_);
        if (search_ && search_node_.valid()) {
            search_->draw_with_presence(ctx);
        }
        if (nav_ && nav_node_.valid()) {
            nav_->draw_with_presence(ctx);
        }
    }
    if (content_visible_ && content_node_.valid()) {
        content_->draw_with_presence(ctx);
    }
}

void AppShell::handle_event(const Event& event, DispatchContext& ctx)
{
    // ctx.node is saved because pass overwrites it for each part, and it is restored before the
    // shell's own handling.
    const NodeId own = ctx.node;
    // Every visible part receives the event even after another part has handled it; each part
    // checks ctx.handled itself.
    const auto pass = [&](Widget* part, NodeId node) {
        if (part != nullptr && node.valid()) {
            ctx.node = node;
            part->handle_event(event, ctx);
        }
    };
    if (narrow_) {
        pass(menu_.get(), menu_node_);
    }
    if (sidebar_visible_) {
        pass(search_.get(), search_node_);
        pass(nav_.get(), nav_node_);
    }
    if (content_visible_) {
        pass(content_.get(), content_node_);
    }
    ctx.node = own;
    // A request raised during this dispatch, or earlier by an Activate action, toggles the
    // navigation here.
    if (narrow_ && menu_->take_request()) {
        set_nav_open(!nav_open_);
        ctx.changed = true;
    }
    if (const auto* key = event.get<KeyDown>();
        key != nullptr && key->key == Key::Escape && !ctx.handled && narrow_ && nav_open_) {
        set_nav_open(false);
        ctx.handled = true;
        ctx.changed = true;
    }
}

}  // namespace vorn_ui::widget::app_shell
