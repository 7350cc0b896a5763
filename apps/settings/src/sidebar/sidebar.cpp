/*
 * Builds and runs the settings sidebar: a scrollable column of section rows, either grouped under
 * headings or, when a search query is given, gathered under one results heading. Each SidebarRow
 * measures, draws and hit-tests itself and reports itself for accessibility. When activated by
 * key, click or accessibility action, a row publishes its section through SectionRequests.
 * SidebarNav wraps the scroll view, moves focus between rows on Up, Down, Home and End before the
 * scroll view sees those keys, and on each sync leaves exactly one row as the Tab stop. The free
 * helpers find rows by walking the widget tree and rewrite the focus and Tab-stop flags that rows
 * and the list share.
 */
#include "sidebar/sidebar.hpp"

#include "actions/catalogue/catalogue.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/icons.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"
#include "vorn_ui/widgets.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace settings::sidebar {

using vorn_ui::Rect;

namespace {

// One style for both measuring and drawing the title, so the measured height matches the drawn
// text.
constexpr vorn_ui::TextStyle kTitleStyle = vorn_ui::TextStyle::Medium;

// The group headings are ASCII; other characters are kept as they are.
std::string upper_case(std::string_view text)
{
    // Only 'a' to 'z' change, e.g. "look & feel" becomes "LOOK & FEEL"; bytes of non-ASCII UTF-8
    // characters fall outside that range and stay as they are.
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

// Asks the renderer which size it will really use for the requested one, so measure and draw wrap
// the title at the same size.
float effective_size(const vorn_ui::TextRenderer& text, float text_size)
{
    return text.renderer_input_style(text_size).size;
}

}  // namespace

// Unscaled layout of a row: the content is the row inset on each side, and the title is centred
// vertically, e.g. a row from y0 10 to y1 50 with a 20 high title gives title_top 20.
RowGeometry row_geometry(const Rect& row, double title_height)
{
    RowGeometry g;
    g.content = Rect{row.x0 + kRowInsetX, row.y0 + kRowInsetY, row.x1 - kRowInsetX, row.y1 - kRowInsetY};
    const double icon_box_left = row.x0 + kRowInsetX + kIconBoxInset;
    // The clamp keeps an icon larger than its box at the box's left edge instead of pushing it
    // left.
    g.icon_left = icon_box_left + std::max(kIconBox - kIconSize, 0.0) * 0.5;
    g.title_left = icon_box_left + kIconBox + kTitleGap;
    g.title_top = row.y0 + (row.height() - title_height) * 0.5;
    return g;
}

// Trims the query itself, so it quotes the same text build_nav tested against.
std::string no_match_text(std::string_view query)
{
    return "No settings match \u201C" + std::string(trim_query(query)) + "\u201D";
}

// ---- SidebarRow ------------------------------------------------------------------------------------------------

SidebarRow::SidebarRow(Section section, bool selected, SectionRequests requests)
    : requests_(std::move(requests)), section_(section), selected_(selected)
{}

// Only the row of the selected section starts as a Tab stop; SidebarNav::sync settles the stops if
// none or several result.
std::unique_ptr<vorn_ui::Widget> SidebarRow::make(Section selected, const SectionRequests& requests, Section section)
{
    auto row = std::make_unique<SidebarRow>(section, section == selected, requests);
    row->set_tab_stop(section == selected);
    return row;
}

// Key activation, click release and the accessibility Activate action all end here.
void SidebarRow::request_selection() const
{
    // A refused publication means the interface is shutting down: there is no page left to switch to.
    (void)requests_.publish(section_);
}

// Rows keep no document state: a row's selected flag is fixed when make builds it.
void SidebarRow::sync(page_doc::Document& /*doc*/, vorn_ui::SyncContext& /*ctx*/) {}

vorn_ui::NodeId SidebarRow::build_layout(flex_layout::Tree& tree, const vorn_ui::StyleContext& style,
                                         vorn_ui::NodeWidgetMap& widgets)
{
    // The title size and scale are stored here because measure and draw get no style context.
    text_size_ = 14.0f;
    ui_scale_ = style.ui_scale();
    flex_layout::Style s;
    s.width = flex_layout::Dimension::percent(1.0f);
    s.min_height = flex_layout::Dimension::points(style.scaled(static_cast<float>(kRowMinHeight)));
    const vorn_ui::NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

// The wrap width is the known width less the title inset, else the definite available width less
// the inset, else a scaled default. The height is the wrapped title plus padding, never below the
// scaled minimum, unless the height is already known.
vorn_ui::Size SidebarRow::measure(flex_layout::KnownSize known, flex_layout::AvailableSize available,
                                  vorn_ui::TextRenderer& text) const
{
    const float size = effective_size(text, text_size_);
    const double inset = kTitleInsetTotal * ui_scale_;
    double wrap = kDefaultTitleWidth * ui_scale_;
    if (known.width) {
        wrap = std::max(static_cast<double>(*known.width) - inset, 0.0);
    } else if (available.width.is_definite()) {
        wrap = std::max(static_cast<double>(available.width.value) - inset, 0.0);
    }
    const vorn_ui::Size title = text.measure(section_.title(), size, kTitleStyle, static_cast<float>(wrap));
    const float min_height = static_cast<float>(kRowMinHeight * ui_scale_);
    return vorn_ui::Size{
        known.width.value_or(0.0f),
        known.height.value_or(std::max(title.height + static_cast<float>(kRowTextPadding * ui_scale_), min_height)),
    };
}

// rect_ is kept in absolute coordinates; draw, hit_test and pointer handling all compare against
// it.
void SidebarRow::apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y)
{
    rect_ = vorn_ui::rect_from_layout(tree, node, parent_x, parent_y);
}

// Draws nothing without a cairo context and text renderer. Geometry repeats row_geometry with
// every inset multiplied by ui_scale_, and the title is centred using its wrapped height.
void SidebarRow::draw(vorn_ui::DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    vorn_ui::TextRenderer* text = ctx.text();
    if (cr == nullptr || text == nullptr) {
        return;
    }
    const vorn_ui::Theme& theme = ctx.theme();
    const double s = ui_scale_;
    const float size = effective_size(*text, text_size_);
    const double wrap = std::max(rect_.width() - kTitleInsetTotal * s, 0.0);
    const vorn_ui::Size title = text->measure(section_.title(), size, kTitleStyle, static_cast<float>(wrap));

    RowGeometry g;
    g.content = Rect{rect_.x0 + kRowInsetX * s, rect_.y0 + kRowInsetY * s, rect_.x1 - kRowInsetX * s,
                     rect_.y1 - kRowInsetY * s};
    const double icon_box_left = rect_.x0 + (kRowInsetX + kIconBoxInset) * s;
    g.icon_left = icon_box_left + std::max(kIconBox - kIconSize, 0.0) * 0.5 * s;
    g.title_left = icon_box_left + (kIconBox + kTitleGap) * s;
    // A row from y0 100 to y1 140 with a 20 high title puts the title top at 110.
    g.title_top = rect_.y0 + (rect_.height() - title.height) * 0.5;

    namespace shell = vorn_ui::chrome::shell;
    // The tier picks fill, outline, inner highlight and scale from the selected, hovered and
    // pressed flags together.
    const shell::SelectionTier tier =
        shell::selection_tier(theme, shell::selection_state(selected_, hovered_, pressed_));
    const double radius = theme.corner_radius * s;

    // This save and restore confines the scale transform to the background; the focus ring, icon
    // and title are drawn after the restore, at full size.
    cairo_save(cr);
    // A scale of 1 within epsilon skips the transform entirely.
    if (std::abs(tier.scale - 1.0) > std::numeric_limits<double>::epsilon()) {
        const double cx = (g.content.x0 + g.content.x1) * 0.5;
        const double cy = (g.content.y0 + g.content.y1) * 0.5;
        // Translating to the centre, scaling and translating back shrinks or grows the background
        // about its middle instead of its top-left corner.
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, tier.scale, tier.scale);
        cairo_translate(cr, -cx, -cy);
    }
    if (tier.fill.a > 0.0f) {
        vorn_ui::paint::fill_rounded(cr, g.content, radius, tier.fill);
    }
    if (tier.outline) {
        // This nested save keeps the line width, join and cap from leaking into the inner
        // highlight stroke.
        cairo_save(cr);
        vorn_ui::surface::edge_outline(cr, g.content, radius);
        vorn_ui::paint::set_color(cr, *tier.outline);
        cairo_set_line_width(cr, 1.0);
        cairo_set_miter_limit(cr, 4.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    if (tier.inner_highlight) {
        // The highlight sits 1.5 inside the content, with the radius cut by the same 1.5 and
        // clamped at zero, so its corners follow the outer ones.
        const Rect inner{g.content.x0 + 1.5, g.content.y0 + 1.5, g.content.x1 - 1.5, g.content.y1 - 1.5};
        vorn_ui::paint::stroke_rounded(cr, inner, std::max(radius - 1.5, 0.0), *tier.inner_highlight, 1.0);
    }
    cairo_restore(cr);

    if (focused_) {
        vorn_ui::paint::stroke_rounded(cr, g.content, radius, theme.focus, 2.0);
    }
    const double cy = (rect_.y0 + rect_.y1) * 0.5;
    const double icon = kIconSize * s;
    // The icon box is centred on the row's vertical middle, and its stroke width scales with the
    // UI.
    vorn_ui::icons::draw(cr, static_cast<vorn_ui::Icon>(section_.icon()),
                         Rect{g.icon_left, cy - icon * 0.5, g.icon_left + icon, cy + icon * 0.5}, theme.text, 1.5 * s);
    text->draw_text(cr, section_.title(), theme.text, {g.title_left, g.title_top}, kTitleStyle, size,
                    static_cast<float>(wrap));
}

// Enter and Space select only while the row has focus, without modifiers and not on auto-repeat,
// so holding a key publishes once. Other keys return unhandled for the list above. A left press
// inside marks the row pressed and asks for focus; a release inside after that press selects, and
// a release outside only clears the press.
void SidebarRow::handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx)
{
    if (const auto* key = event.get<vorn_ui::KeyDown>()) {
        if (focused_ && !key->repeat && !key->modifiers.any() &&
            (key->key == vorn_ui::Key::Enter || key->key == vorn_ui::Key::Space)) {
            request_selection();
            ctx.changed = true;
            ctx.handled = true;
        }
        // Keys other than Enter and Space stay unhandled, so arrow keys reach SidebarNav.
        return;
    }
    if (event.get<vorn_ui::PointerMove>() != nullptr) {
        const auto pointer = ctx.pointer(event);
        const bool inside = pointer && rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            ctx.changed = true;
        }
        return;
    }
    if (event.get<vorn_ui::PointerLeave>() != nullptr) {
        if (hovered_ || pressed_) {
            hovered_ = false;
            pressed_ = false;
            ctx.changed = true;
        }
        return;
    }
    const auto* button = event.get<vorn_ui::PointerButton>();
    if (button == nullptr || button->button != vorn_ui::MouseButton::Left) {
        return;
    }
    // The button's own position counts too: a click can arrive without a move before it.
    if (const auto pointer = ctx.pointer(event)) {
        const bool inside = rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            ctx.changed = true;
        }
    }
    if (hovered_) {
        if (button->pressed) {
            pressed_ = true;
            tab_stop_ = true;  // the row pressed takes the focus; the list keeps it its only Tab stop
            ctx.changed = true;
            ctx.handled = true;
            // Setting ctx.request to this node asks the dispatcher to give this row focus.
            ctx.request = ctx.node;
        } else if (pressed_) {
            pressed_ = false;
            ctx.changed = true;
            ctx.handled = true;
            request_selection();
        }
    } else if (pressed_) {
        pressed_ = false;
        ctx.changed = true;
    }
}

std::optional<std::uint8_t> SidebarRow::hit_test(vorn_ui::Point point) const
{
    if (rect_.contains(point)) {
        return vorn_ui::hit_code_control;
    }
    return std::nullopt;
}

// The id is the encoded section-open action for this section. Both selected and current mirror the
// selected flag.
std::optional<vorn_ui::AccessNode> SidebarRow::accessibility() const
{
    vorn_ui::AccessNode node = vorn_ui::AccessNode(vorn_ui::access_role::navigation_row)
                                   .with_label(section_.title())
                                   .with_id(actions::catalogue::section_open_action(section_).encode())
                                   .with_bounds(rect_)
                                   .with_action(vorn_ui::Action::Kind::Activate);
    node.focused = focused_;
    node.selected = selected_;
    node.current = selected_;
    return node;
}

// Kinds other than Activate return false, leaving them to the caller.
bool SidebarRow::perform_action(const vorn_ui::Action& action, vorn_ui::ActionCtx /*ctx*/)
{
    if (action.kind != vorn_ui::Action::Kind::Activate) {
        return false;
    }
    request_selection();
    return true;
}

std::optional<std::string> SidebarRow::get_state() const { return selected_ ? "active" : "inactive"; }

// ---- SidebarNav -----------------------------------------------------------------------------------------------

namespace {

// Walks depth-first in child order and does not descend into a row, so the vector follows the
// sidebar's top-to-bottom order that the arrow keys rely on.
void collect_rows(vorn_ui::Widget& widget, std::vector<SidebarRow*>& out)
{
    if (auto* row = dynamic_cast<SidebarRow*>(&widget)) {
        out.push_back(row);
        return;
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        collect_rows(*child, out);
    }
}

}  // namespace

// Rebuilt on each call, so it always reflects the current tree; each lookup below costs a full
// walk.
std::vector<SidebarRow*> rows_of(vorn_ui::Widget& nav)
{
    std::vector<SidebarRow*> rows;
    collect_rows(nav, rows);
    return rows;
}

SidebarRow* focused_row(vorn_ui::Widget& nav)
{
    for (SidebarRow* row : rows_of(nav)) {
        if (row->is_focused()) {
            return row;
        }
    }
    return nullptr;
}

// Returns null when the section has no row, e.g. when a search query filtered it out.
SidebarRow* row_of(vorn_ui::Widget& nav, Section section)
{
    for (SidebarRow* row : rows_of(nav)) {
        if (row->section() == section) {
            return row;
        }
    }
    return nullptr;
}

// Clears focus and Tab stop on every other row first, so afterwards this row alone holds both;
// reveal asks the ancestors to scroll it into view and ignores whether they could.
void focus_row(vorn_ui::Widget& nav, SidebarRow& row, bool reveal)
{
    for (SidebarRow* other : rows_of(nav)) {
        if (other != &row) {
            other->set_focus(false);
            other->set_tab_stop(false);
        }
    }
    row.set_tab_stop(true);
    row.set_focus(true);
    if (reveal) {
        (void)nav.reveal_descendant(&row);
    }
}

SidebarNav::SidebarNav(std::unique_ptr<vorn_ui::Widget> scroll) : BoxWidget(flex_layout::FlexDirection::Column)
{
    push_child(std::move(scroll));
}

// Base sync runs first so the rows exist before the Tab stop is chosen. Example: with no row
// focused, the selected row A still a stop and a press on B that ended outside it, two stops
// remain, the count test fails, and A wins as the selected row.
void SidebarNav::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    BoxWidget::sync(doc, ctx);
    // Exactly one Tab stop: the focused row, else the one row already chosen, else the selected row, else the
    // first (a press that ended outside its row may have left a second one).
    const std::vector<SidebarRow*> rows = rows_of(*this);
    const auto first_where = [&rows](auto&& pred) -> SidebarRow* {
        const auto it = std::ranges::find_if(rows, pred);
        return it == rows.end() ? nullptr : *it;
    };
    SidebarRow* stop = first_where([](const SidebarRow* row) { return row->is_focused(); });
    // A single existing stop is kept only when it is unique; with two or more the test falls
    // through to the selected row.
    if (stop == nullptr && std::ranges::count_if(rows, [](const SidebarRow* row) { return row->tab_stop(); }) == 1) {
        stop = first_where([](const SidebarRow* row) { return row->tab_stop(); });
    }
    if (stop == nullptr) {
        stop = first_where([](const SidebarRow* row) { return row->selected(); });
    }
    if (stop == nullptr && !rows.empty()) {
        stop = rows.front();
    }
    for (SidebarRow* row : rows) {
        row->set_tab_stop(row == stop);
    }
}

std::optional<vorn_ui::AccessNode> SidebarNav::accessibility() const
{
    return vorn_ui::AccessNode(vorn_ui::access_role::list).with_label(kSectionsListName).with_bounds(rect_);
}

void SidebarNav::handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx)
{
    // The list's keys come before the scroll view's, which would otherwise scroll on Up, Down, Home and End.
    if (const auto* key = event.get<vorn_ui::KeyDown>(); key != nullptr && !ctx.handled && !key->modifiers.any()) {
        const bool list_key = key->key == vorn_ui::Key::Up || key->key == vorn_ui::Key::Down ||
                              key->key == vorn_ui::Key::Home || key->key == vorn_ui::Key::End;
        if (list_key) {
            // Without a focused row the arrows fall through to the scroll view and scroll it.
            if (SidebarRow* current = focused_row(*this)) {
                const std::vector<SidebarRow*> rows = rows_of(*this);
                // The focused row came from the same walk, so it is found and the index is valid.
                const auto at = static_cast<std::size_t>(std::ranges::find(rows, current) - rows.begin());
                std::size_t next = at;
                switch (key->key) {
                case vorn_ui::Key::Up: next = at == 0 ? 0 : at - 1; break;
                // rows holds at least the focused row, so size minus one cannot wrap around.
                case vorn_ui::Key::Down: next = std::min(at + 1, rows.size() - 1); break;
                case vorn_ui::Key::Home: next = 0; break;
                // Only End reaches the default, since only the four list keys enter this switch.
                default: next = rows.size() - 1; break;
                }
                if (next != at) {
                    focus_row(*this, *rows[next]);
                    ctx.changed = true;
                }
                ctx.handled = true;  // at either end the list stays where it is
                return;
            }
        }
    }
    BoxWidget::handle_event(event, ctx);
}

// ---- Building the sidebar --------------------------------------------------------------------------------------

std::unique_ptr<vorn_ui::Widget> build_group(std::string_view heading,
                                             std::vector<std::unique_ptr<vorn_ui::Widget>> rows)
{
    using vorn_ui::Column;
    // The heading is upper-cased and set as a 12 point medium caption, 8 above its rows, which sit
    // 4 apart.
    return Column()
        .with_spacing(8.0f)
        .push(Column()
                  .with_padding(20.0f, 0.0f)
                  .push(vorn_ui::Text(upper_case(heading)).with_size(12.0f).caption().medium()))
        .push(Column().with_spacing(4.0f).with_children(std::move(rows)))
        .boxed();
}

// A non-empty trimmed query gives one Results group of matching sections in sidebar order; an
// empty one gives a group for each sidebar group. The column is wrapped in a scroll view inside
// SidebarNav.
std::unique_ptr<vorn_ui::Widget> build_nav(Section selected, std::string_view query, const SectionRequests& requests)
{
    auto column = vorn_ui::Column().with_spacing(24.0f).with_gap(8.0f).with_padding(4.0f);
    const std::string_view trimmed = trim_query(query);
    if (!trimmed.empty()) {
        std::vector<std::unique_ptr<vorn_ui::Widget>> rows;
        for (const Section section : sidebar_order()) {
            if (section.matches(trimmed)) {
                rows.push_back(SidebarRow::make(selected, requests, section));
            }
        }
        // When the query hides the selected section, no result is a Tab stop, so the first one
        // becomes it; e.g. with Appearance selected and only a Mouse row matching, the Mouse row
        // takes the stop.
        if (!rows.empty() && !std::ranges::any_of(rows, [](const auto& row) {
                return static_cast<const SidebarRow&>(*row).tab_stop();
            })) {
            static_cast<SidebarRow&>(*rows.front()).set_tab_stop(true);  // the selected section is not listed
        }
        // No matches leaves a caption in place of rows, so rows_of finds no row and the list's
        // sync sets no stop.
        if (rows.empty()) {
            rows.push_back(
                vorn_ui::Container(page_helpers::caption(no_match_text(trimmed))).with_padding(20.0f, 0.0f).boxed());
        }
        column.push_child(build_group("Results", std::move(rows)));
    } else {
        for (const SidebarGroup group : sidebar_groups()) {
            std::vector<std::unique_ptr<vorn_ui::Widget>> rows;
            for (const Section section : sidebar_order()) {
                if (section.group() == group) {
                    rows.push_back(SidebarRow::make(selected, requests, section));
                }
            }
            column.push_child(build_group(group_title(group), std::move(rows)));
        }
    }
    return std::make_unique<SidebarNav>(vorn_ui::Scrollable::with_child(std::move(column)).boxed());
}

}  // namespace settings::sidebar
