/*
 * Shows a long list by building widgets only for the rows near the view, plus the row that holds
 * the tab stop or the focus, with empty spacer nodes standing in for the rest. RowHeights keeps
 * the heights measured so far in Fenwick trees, so the top of any row and the row at any offset
 * take logarithmic time, and the mean measured height is the estimate for rows never built. On
 * each pass, sync and build_layout realize the rows the visible span needs, apply_layout measures
 * them and keeps an anchor row still through queued scroll corrections, and needs_animation_frame
 * asks for more passes until the rows cover the view, up to a limit. Changes to the row source are
 * deferred while items are walked; apply_change then maps the built rows to their new places by
 * id. ListItem wraps each row with its focus ring, list-item accessibility and activation.
 */
#include "vorn_ui/widgets/lazy_list.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/widgets/container.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <utility>

namespace vorn_ui::widget::lazy_list {

namespace {

// Rows built beyond each edge of the view, so that a small scroll shows rows that exist already.
constexpr std::size_t overscan_rows = 3;
// Released rows kept for reuse at least (more while more rows are built).
constexpr std::size_t min_spare_rows = 16;
// A row scrolled into view keeps this far from the view's edges (style units), as Scrollable's reveal does.
constexpr double list_reveal_margin = 8.0;
// Passes the list asks for in a row to build rows the layout found missing; more would mean rows that never settle.
constexpr int max_follow_ups = 8;

// True when any descendant of `widget`, not `widget` itself, has the focus. The walk goes
// depth-first over children().
bool lazy_focus_inside(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if (child->is_focused() || lazy_focus_inside(*child)) {
            return true;
        }
    }
    return false;
}

// Like lazy_focus_inside, but only a focused descendant that accepts text input counts, so that a
// row with a text field keeps its own keys.
bool lazy_text_focus_inside(const Widget& widget)
{
    for (const Widget* child : widget.children()) {
        if ((child->is_focused() && child->accepts_text_input()) || lazy_text_focus_inside(*child)) {
            return true;
        }
    }
    return false;
}

// Clears the focus of every descendant at any depth; `widget` itself is left as it is.
void lazy_drop_focus(Widget& widget)
{
    for (Widget* child : widget.children_mut()) {
        if (child->is_focused()) {
            child->set_focus(false);
        }
        lazy_drop_focus(*child);
    }
}

// The lowest set bit of i, found by two's complement: 12 (binary 1100) gives 4. The Fenwick walks
// below step by it, upward when adding and downward when summing.
std::size_t lowest_bit(std::size_t i) { return i & (~i + 1); }

}  // namespace

// ---- ListItem -------------------------------------------------------------------------------------------------------

ListItem::ListItem(std::size_t index, std::string id, std::unique_ptr<Widget> row)
    : index_(index), id_(std::move(id)), row_(std::move(row))
{}

// The new row has no layout node until the next build_layout, so the old node is dropped;
// apply_layout and handle_event skip the row until then.
void ListItem::set_row(std::unique_ptr<Widget> row)
{
    row_ = std::move(row);
    row_node_ = {};
}

// True when the focus is on the item itself, on its row, or on any widget inside the row.
bool ListItem::holds_focus() const { return focused_ || (row_ && (row_->is_focused() || lazy_focus_inside(*row_))); }

void ListItem::clear_focus()
{
    focused_ = false;
    if (row_) {
        if (row_->is_focused()) {
            row_->set_focus(false);
        }
        lazy_drop_focus(*row_);
    }
}

std::vector<const Widget*> ListItem::children() const
{
    if (row_) {
        return {row_.get()};
    }
    return {};
}

std::vector<Widget*> ListItem::children_mut()
{
    if (row_) {
        return {row_.get()};
    }
    return {};
}

void ListItem::sync(page_doc::Document& doc, SyncContext& ctx)
{
    if (row_) {
        row_->sync(doc, ctx);
    }
}

// The item is a non-shrinking column that stretches its one row to the list's width. With no row
// it is an empty leaf, so the item still gets a node.
NodeId ListItem::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    scale_ = style.ui_scale();
    flex_layout::Style s;
    s.direction = flex_layout::FlexDirection::Column;
    s.align_items = flex_layout::Align::Stretch;
    s.flex_shrink = 0.0f;
    if (row_) {
        row_node_ = row_->build_layout(tree, style, widgets);
        const NodeId only[] = {row_node_};
        node_ = tree.new_with_children(s, only);
    } else {
        row_node_ = {};
        node_ = tree.new_leaf(s);
    }
    widgets.insert(node_, *this);
    return node_;
}

void ListItem::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    if (row_ && row_node_.valid()) {
        // The row is placed from the item's own origin, because layout positions are relative to
        // the parent.
        row_->apply_layout(tree, row_node_, rect_.x0, rect_.y0);
    }
}

void ListItem::draw(DrawContext& ctx) const
{
    if (row_) {
        row_->draw_with_presence(ctx);
    }
    if (focused_ && ctx.cairo() != nullptr) {
        // Inside the row: rows lie edge to edge, and the next one would cover a ring drawn outside.
        const Theme& theme = ctx.theme();
        const double width = theme.focus_width * theme.ui_scale;
        // The ring is inset by half the stroke width so that the whole stroke lies inside rect_.
        // With width 2, a row spanning y 0..40 gets its ring path at 1..39.
        const Rect ring{rect_.x0 + width / 2.0, rect_.y0 + width / 2.0, rect_.x1 - width / 2.0, rect_.y1 - width / 2.0};
        paint::stroke_rounded(ctx.cairo(), ring, theme.corner_radius * theme.ui_scale, theme.focus, width);
    }
}

void ListItem::handle_event(const Event& event, DispatchContext& ctx)
{
    if (row_ && row_node_.valid()) {
        // The row sees its own node in ctx.node while it handles the event. The item's node is put
        // back afterwards for the check below.
        const NodeId own = ctx.node;
        ctx.node = row_node_;
        row_->handle_event(event, ctx);
        ctx.node = own;
    }
    // A press on the row that none of its controls took focuses the row.
    if (const auto* button = event.get<PointerButton>()) {
        const std::optional<Point> pointer = ctx.pointer(event);
        // This applies only when no control handled the press and none asked for focus. The item
        // then becomes the tab stop and requests focus for its own node.
        if (button->pressed && button->button == MouseButton::Left && !ctx.handled && !ctx.request && pointer &&
            rect_.contains(*pointer)) {
            tab_stop_ = true;
            ctx.request = ctx.node;
            ctx.changed = true;
        }
    }
}

std::optional<AccessNode> ListItem::accessibility() const
{
    AccessNode node(access_role::list_item);
    node.label = name_;
    node.focused = focused_;
    node.bounds = rect_;
    node.item_count = count_;
    // Positions count from 1 for assistive tools, while index_ counts from 0.
    node.item_position = index_ + 1;
    // Activate is offered only when a callback is set and not empty, the same test perform_action
    // makes.
    if (activate_ && *activate_) {
        node.actions.push_back(Action::Kind::Activate);
    }
    return node;
}

bool ListItem::perform_action(const Action& action, ActionCtx /*ctx*/)
{
    if (action.kind != Action::Kind::Activate || !activate_ || !*activate_) {
        return false;
    }
    (*activate_)(index_);
    return true;
}

// ---- RowHeights -----------------------------------------------------------------------------------------------------

void RowHeights::FreeBlock::operator()(void* data) const
{
    std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): taken with calloc, for its pages left untouched
}

template <class T>
void RowHeights::Zeroed<T>::reset(std::size_t size)
{
    // The old block is released first. size_ is set only after calloc succeeds, so a failed
    // allocation throws with the array left empty.
    data_.reset();
    size_ = 0;
    // Size zero leaves no block at all, so calloc is never asked for zero elements.
    if (size == 0) {
        return;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): calloc hands large blocks over zeroed without writing them
    data_.reset(static_cast<T*>(std::calloc(size, sizeof(T))));
    if (!data_) {
        throw std::bad_alloc();
    }
    size_ = size;
}

// These instantiate reset for the two element types used, because its body lives in this file.
template class RowHeights::Zeroed<std::uint32_t>;
template class RowHeights::Zeroed<double>;

namespace {

// A height is stored as the complement of its float bits. calloc's zeroed memory therefore reads
// as unmeasured, while a measured 0.0f (all bits zero) is stored as all ones. set accepts only
// finite values, and no finite float complements to zero.
std::uint32_t stored_height(float height) { return ~std::bit_cast<std::uint32_t>(height); }
float height_stored(std::uint32_t stored) { return std::bit_cast<float>(~stored); }

}  // namespace

void RowHeights::reset(std::size_t count)
{
    // sums_ and counts_ are Fenwick trees indexed from 1, hence one slot more than the rows. Every
    // earlier measurement is forgotten.
    measured_.reset(count);
    sums_.reset(count == 0 ? 0 : count + 1);
    counts_.reset(count == 0 ? 0 : count + 1);
    count_ = count;
    measured_sum_ = 0.0;
    measured_count_ = 0;
}

void RowHeights::set(std::size_t index, double height)
{
    if (index >= count_ || !std::isfinite(height)) {
        return;
    }
    // Negative heights count as zero. Each row's height is kept as a float in a 32-bit slot.
    const float value = static_cast<float>(std::max(height, 0.0));
    const std::optional<double> old = measured(index);
    // An unchanged height leaves the trees alone.
    if (old == static_cast<double>(value)) {
        return;
    }
    const double sum_change = static_cast<double>(value) - old.value_or(0.0);
    // A row measured for the first time adds one to the measured count. A row measured again only
    // shifts the sum by the difference.
    const std::uint32_t count_change = old ? 0U : 1U;
    measured_[index] = stored_height(value);
    // This is the Fenwick update, from position index+1 upward. With 8 rows, index 2 touches
    // positions 3, 4 and 8.
    for (std::size_t i = index + 1; i <= count_; i += lowest_bit(i)) {
        sums_[i] += sum_change;
        counts_[i] += count_change;
    }
    measured_sum_ += sum_change;
    measured_count_ += count_change;
}

std::optional<double> RowHeights::measured(std::size_t index) const
{
    // Zero marks a row that has not been measured (see stored_height).
    if (index >= count_ || measured_[index] == 0) {
        return std::nullopt;
    }
    return height_stored(measured_[index]);
}

std::optional<double> RowHeights::average() const
{
    if (measured_count_ == 0) {
        return std::nullopt;
    }
    return measured_sum_ / static_cast<double>(measured_count_);
}

double RowHeights::height(std::size_t index, double estimate) const { return measured(index).value_or(estimate); }

// Gives the height of the first `index` rows: measured heights from the trees, the estimate for
// each unmeasured row, and one spacing per row. With 6 rows above, two of them measured at 100 in
// all, estimate 40 and spacing 4, the result is 100 + 4×40 + 6×4 = 284. The walk runs from
// position index downward, so 6 reads positions 6 and 4.
double RowHeights::top(std::size_t index, double estimate, double spacing) const
{
    // An index past the end gives the full height, including a trailing spacing.
    index = std::min(index, count_);
    double sum = 0.0;
    std::size_t known = 0;
    for (std::size_t i = index; i > 0; i -= lowest_bit(i)) {
        sum += sums_[i];
        known += counts_[i];
    }
    return sum + static_cast<double>(index - known) * estimate + static_cast<double>(index) * spacing;
}

double RowHeights::total(double estimate, double spacing) const
{
    // top(count) ends with a spacing after the last row, which total leaves out. An empty list
    // gives 0.
    return count_ == 0 ? 0.0 : top(count_, estimate, spacing) - spacing;
}

std::size_t RowHeights::index_at(double y, double estimate, double spacing) const
{
    const std::size_t n = count_;
    if (n == 0) {
        return 0;
    }
    // Down the Fenwick tree: the most rows whose slots (height and spacing) end at or above y.
    std::size_t rows = 0;
    double end = 0.0;
    // Each position `next` = rows + step covers exactly `step` rows, because rows is then a
    // multiple of twice the step. Its slots are therefore its measured sum, the estimate for its
    // unmeasured rows and one spacing per row. With nothing measured, estimate 40 and spacing 4, y
    // = 100 takes 2 rows (ending at 88), so row 2 is answered.
    for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        const std::size_t next = rows + step;
        if (next > n) {
            continue;
        }
        const double slots =
            sums_[next] + static_cast<double>(step - counts_[next]) * estimate + static_cast<double>(step) * spacing;
        if (end + slots <= y) {
            rows = next;
            end += slots;
        }
    }
    // Offsets past the last row give the last row.
    return std::min(rows, n - 1);
}

// ---- LazyList -------------------------------------------------------------------------------------------------------

LazyList::LazyList(std::string id, ListRows rows) : id_(std::move(id)), rows_(std::move(rows))
{
    // A source lacking count, id or make gives an empty list.
    count_ = rows_.count && rows_.id && rows_.make ? rows_.count() : 0;
    heights_.reset(count_);
}

LazyList::~LazyList() = default;
LazyList::LazyList(LazyList&&) noexcept = default;
LazyList& LazyList::operator=(LazyList&&) noexcept = default;

LazyList LazyList::with_label(std::string label) &&
{
    label_ = std::move(label);
    return std::move(*this);
}

LazyList LazyList::with_row_height(float height) &&
{
    // A row height under 1 is raised to 1, so the estimate before any measurement stays positive.
    row_height_ = std::max(height, 1.0f);
    return std::move(*this);
}

LazyList LazyList::with_spacing(float spacing) &&
{
    spacing_ = std::max(spacing, 0.0f);
    return std::move(*this);
}

LazyList LazyList::on_activate(std::function<void(std::size_t)> activate) &&
{
    // The callback is shared with every item built so far, and describe hands it to items built
    // later.
    activate_ = std::make_shared<const std::function<void(std::size_t)>>(std::move(activate));
    for (auto& item : items_) {
        item->set_activate(activate_);
    }
    return std::move(*this);
}

// The estimate is the mean of the heights measured so far, or the set row height at the UI scale
// before any row is measured.
double LazyList::estimate() const { return heights_.average().value_or(row_height_ * scale_); }

std::vector<std::size_t> LazyList::built_rows() const
{
    std::vector<std::size_t> rows;
    rows.reserve(items_.size());
    for (const auto& item : items_) {
        rows.push_back(item->index());
    }
    return rows;
}

ListItem* LazyList::item_at(std::size_t index) const
{
    // items_ stays sorted by row index (ensure_item inserts in order and apply_change sorts), so a
    // binary search finds the item.
    const auto it = std::ranges::lower_bound(items_, index, {}, [](const auto& item) { return item->index(); });
    return it != items_.end() && (*it)->index() == index ? it->get() : nullptr;
}

Widget* LazyList::row_widget(std::size_t index) const
{
    const ListItem* item = item_at(index);
    return item != nullptr ? item->row() : nullptr;
}

Rect LazyList::row_rect(std::size_t index) const
{
    // An item that has been laid out answers its real rect. Otherwise the rect is estimated at the
    // list's width from the heights known now.
    if (const ListItem* item = item_at(index); item != nullptr && item->node().valid()) {
        return item->get_rect();
    }
    const double top = rect_.y0 + row_top(index);
    return {rect_.x0, top, rect_.x1, top + row_height(index)};
}

ListItem* LazyList::focus_holder() const
{
    for (const auto& item : items_) {
        if (item->holds_focus()) {
            return item.get();
        }
    }
    return nullptr;
}

// The focused row is remembered by index and by id; the id lets apply_change find it again after
// the rows move.
void LazyList::note_focus()
{
    if (const ListItem* holder = focus_holder()) {
        current_index_ = holder->index();
        current_id_ = holder->id();
    }
}

std::optional<std::size_t> LazyList::find_index(std::string_view id) const
{
    // index_of, when given, answers directly, and an index past count_ counts as not found.
    // Otherwise the ids are compared one row at a time.
    if (rows_.index_of) {
        const std::optional<std::size_t> index = rows_.index_of(id);
        return index && *index < count_ ? index : std::nullopt;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        if (rows_.id(i) == id) {
            return i;
        }
    }
    return std::nullopt;
}

std::unique_ptr<ListItem> LazyList::take_spare()
{
    // A reused widget can show another row only through update, so without update no spare is
    // handed out.
    if (spare_.empty() || !rows_.update) {
        return nullptr;
    }
    std::unique_ptr<ListItem> item = std::move(spare_.back());
    spare_.pop_back();
    return item;
}

void LazyList::release(std::unique_ptr<ListItem> item)
{
    // A released item holds no focus, no tab stop and no layout node.
    item->clear_focus();
    item->set_tab_stop(false);
    item->forget_node();
    if (Widget* row = item->row()) {
        // A row reused elsewhere shows no hover from its last place.
        DispatchContext ctx;
        row->handle_event(PointerLeave{}, ctx);
    }
    // The pool keeps at least 16 items, or as many as are built. Beyond that, or without update,
    // the item is destroyed.
    if (rows_.update && spare_.size() < std::max(min_spare_rows, items_.size())) {
        spare_.push_back(std::move(item));
    }
}

std::unique_ptr<Widget> LazyList::made_row(std::size_t index) const
{
    std::unique_ptr<Widget> row = rows_.make(index);
    // A null row becomes an empty Container, so every item has a row.
    return row ? std::move(row) : Container().boxed();
}

void LazyList::fill(ListItem& item, std::size_t index, bool reuse)
{
    // A reused item keeps its widget when update accepts the new row. A new item, or one whose
    // update is refused, gets a freshly made row.
    if (!reuse || item.row() == nullptr || !rows_.update || !rows_.update(index, *item.row())) {
        item.set_row(made_row(index));
    }
    describe(item, index);
}

void LazyList::describe(ListItem& item, std::size_t index) const
{
    item.set_count(count_);
    item.set_name(rows_.text ? std::optional<std::string>(rows_.text(index)) : std::nullopt);
    item.set_activate(activate_);
}

ListItem& LazyList::ensure_item(std::size_t index)
{
    if (ListItem* found = item_at(index)) {
        return *found;
    }
    std::unique_ptr<ListItem> item = take_spare();
    const bool reuse = item != nullptr;
    if (!item) {
        item = std::make_unique<ListItem>(index, std::string(), nullptr);
    }
    item->place(index, rows_.id(index));
    fill(*item, index, reuse);
    // The item has no node until the next layout, so it gets an estimated rect to answer row_rect
    // and focus queries before then.
    item->forget_node();
    const double top = rect_.y0 + row_top(index);
    item->set_estimated_rect({rect_.x0, top, rect_.x1, top + row_height(index)});
    // upper_bound keeps items_ sorted by index.
    const auto at = std::ranges::upper_bound(items_, index, {}, [](const auto& held) { return held->index(); });
    return **items_.insert(at, std::move(item));
}

void LazyList::refresh_items()
{
    // Exactly one built item is the tab stop: the current row, else the first row in view.
    const std::size_t stop = current_index_ ? *current_index_ : first_visible_;
    for (auto& item : items_) {
        item->set_count(count_);
        item->set_tab_stop(item->index() == stop);
    }
}

LazyList::Span LazyList::visible_span(const std::optional<ScrollViewport>& viewport) const
{
    if (!laid_out_) {
        // Before the first layout: the first screenful.
        return {0.0, window_.height()};
    }
    // The span is in the list's own coordinates, with 0 at its top. `moved` is how far the view
    // has scrolled since the last layout, so the list's top is taken that far up. For example, a
    // list at y 200 scrolled by 100 and seen through 0..800 shows the span -100..700.
    Rect view = window_;
    double moved = 0.0;
    if (viewport) {
        // A view of no height falls back to the window.
        if (viewport->view.height() > 0.0) {
            view = viewport->view;
        }
        moved = viewport->moved;
    }
    const double top = rect_.y0 - moved;
    return {view.y0 - top, view.y1 - top};
}

// Gives the scroll that brings row `index` inside the span with a margin; a negative value scrolls
// up. With margin 8 and span 0..400, a row at 390 of height 30 has its bottom (420) past 392, so
// the result is min(28, 382) = 28.
double LazyList::reveal_delta(std::size_t index, const Span& span) const
{
    const double margin = list_reveal_margin * scale_;
    const double top = row_top(index);
    const double bottom = top + row_height(index);
    const double view_top = span.top + margin;
    const double view_bottom = span.bottom - margin;
    if (top < view_top) {
        return top - view_top;
    }
    if (bottom > view_bottom) {
        // Down until the bottom shows, but never so far that the top leaves the view.
        return std::min(bottom - view_bottom, top - view_top);
    }
    return 0.0;
}

bool LazyList::realize(const Span& span)
{
    bool any_visible = false;
    std::size_t first = 0;
    std::size_t last = 0;
    if (count_ > 0) {
        const double est = estimate();
        const double gap = spacing_px();
        const double total = heights_.total(est, gap);
        if (span.bottom > 0.0 && span.top < total && span.bottom > span.top) {
            const std::size_t top_row = heights_.index_at(std::max(span.top, 0.0), est, gap);
            const std::size_t bottom_row = heights_.index_at(std::min(span.bottom, total), est, gap);
            // first_visible_ keeps its old value when nothing is in view.
            first_visible_ = top_row;
            // Three rows of overscan are added on each side, clamped at both ends of the list.
            first = top_row > overscan_rows ? top_row - overscan_rows : 0;
            last = std::min(bottom_row + overscan_rows, count_ - 1);
            any_visible = true;
        }
    }
    if (first_visible_ >= count_) {
        first_visible_ = 0;
    }
    // The current row, else the first row in view, is built even when off screen, because
    // refresh_items makes it the tab stop.
    std::optional<std::size_t> stop = current_index_;
    if (!stop && count_ > 0) {
        stop = first_visible_;
    }
    const auto wanted = [&](std::size_t index) {
        return (any_visible && index >= first && index <= last) || (stop && index == *stop);
    };

    std::vector<std::unique_ptr<ListItem>> kept;
    std::vector<std::unique_ptr<ListItem>> leaving;
    kept.reserve(items_.size());
    for (auto& item : items_) {
        // An item holding the focus stays built wherever it is, so scrolling never takes the focus
        // away.
        if (wanted(item->index()) || item->holds_focus()) {
            kept.push_back(std::move(item));
        } else {
            leaving.push_back(std::move(item));
        }
    }
    items_ = std::move(kept);
    // Items are released only after items_ is replaced, so release sizes the spare pool by the
    // items actually kept.
    for (auto& item : leaving) {
        release(std::move(item));
    }

    bool built = false;
    const auto build = [&](std::size_t index) {
        if (item_at(index) == nullptr) {
            ensure_item(index);
            built = true;
        }
    };
    if (any_visible) {
        for (std::size_t i = first; i <= last; ++i) {
            build(i);
        }
    }
    if (stop) {
        build(*stop);
    }
    refresh_items();
    // True when any item was built now; such items have not been synced yet.
    return built;
}

void LazyList::sync(page_doc::Document& doc, SyncContext& ctx)
{
    // A change left pending while items were walked is applied before anything reads the rows.
    apply_change();
    note_focus();
    if (laid_out_) {
        // Before the first layout the list does not know the window: the layout builds the first rows.
        Span span = visible_span(ctx.viewport);
        // Scroll corrections queued by apply_layout and apply_change are spent here, through the
        // viewport's scroll request.
        double scroll = std::exchange(pending_scroll_, 0.0);
        // A row given the focus is scrolled into view only while it still holds it: a page that gave the focus to
        // a control outside the list since then scrolls to that control.
        if (reveal_current_ && focus_holder() == nullptr) {
            reveal_current_ = false;
        }
        // The reveal is measured against the span already shifted by the pending scroll.
        // revealing_ asks apply_layout to check where the row landed once it is measured.
        if (reveal_current_ && current_index_ && *current_index_ < count_) {
            scroll += reveal_delta(*current_index_, {span.top + scroll, span.bottom + scroll});
            reveal_current_ = false;
            revealing_ = true;
        }
        if (ctx.viewport && scroll != 0.0) {
            ctx.viewport->scroll_request += scroll;
            // The span moves with the requested scroll, so realize builds the rows of the view
            // about to be shown.
            span.top += scroll;
            span.bottom += scroll;
        }
        realize(span);
    }
    // While walking_ is set, rows_changed and set_rows only mark the change, because applying it
    // now would replace items_ under this loop. The change is applied at the end.
    walking_ = true;
    for (auto& item : items_) {
        item->sync(doc, ctx);
    }
    walking_ = false;
    // Every built item has now been synced.
    unsynced_ = false;
    apply_change();
}

NodeId LazyList::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    apply_change();
    const double scale = style.ui_scale();
    if (scale != scale_) {
        // Heights measured at another scale no longer hold.
        scale_ = scale;
        heights_.reset(count_);
    }
    if (style.window_width && style.window_height) {
        window_ = {0.0, 0.0, *style.window_width, *style.window_height};
    }
    layout_viewport_ = style.viewport;
    note_focus();
    // Rows built here missed this pass's sync, so unsynced_ asks for another pass.
    if (realize(visible_span(style.viewport))) {
        unsynced_ = true;
    }

    const double est = estimate();
    const double gap = spacing_px();
    std::vector<NodeId> nodes;
    nodes.reserve(items_.size() * 2 + 1);
    // The rows not built are empty space: from the top of row `next` to the top of row `index`, less the spacing
    // above `index`, which the row's margin carries.
    const auto space_before = [&](std::size_t next, std::size_t index) {
        // When `next` is 0 no built row lies above, so the spacer leaves out the spacing that the
        // margin of `index` carries. For next 0 and index 3, with estimate 40 and spacing 4, the
        // spacer is 132 − 4 = 128: three rows and two spacings.
        const double height =
            heights_.top(index, est, gap) - heights_.top(next, est, gap) - (next == 0 && index > 0 ? gap : 0.0);
        if (height > 0.0) {
            flex_layout::Style s;
            s.height = flex_layout::Dimension::points(static_cast<float>(height));
            s.flex_shrink = 0.0f;
            nodes.push_back(tree.new_leaf(s));
        }
    };
    std::size_t next = 0;
    for (auto& item : items_) {
        const std::size_t index = item->index();
        space_before(next, index);
        const NodeId node = item->build_layout(tree, style, widgets);
        // Each built row except row 0 carries the spacing above it as a top margin, so the slots
        // match RowHeights::top.
        if (index > 0 && gap > 0.0) {
            flex_layout::Style s = tree.style(node);
            s.margin.top = static_cast<float>(gap);
            tree.set_style(node, s);
        }
        nodes.push_back(node);
        next = index + 1;
    }
    // The rows after the last built one form one spacer; with no items at all, that spacer is the
    // whole list.
    if (next < count_) {
        space_before(next, count_);
    }
    flex_layout::Style own;
    own.direction = flex_layout::FlexDirection::Column;
    own.align_items = flex_layout::Align::Stretch;
    own.flex_shrink = 0.0f;
    node_ = tree.new_with_children(own, nodes);
    widgets.insert(node_, *this);
    return node_;
}

void LazyList::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    if (laid_out_ && std::abs(rect_.width() - laid_width_) > 0.5) {
        // Heights measured at another width no longer hold.
        heights_.reset(count_);
    }
    laid_width_ = rect_.width();
    // The row that keeps its place on screen when the heights measured now differ from those this layout was
    // built with (a row in view grew or shrank in place, which also moves the estimate of the rows not built above
    // it): the focused row when it is in view, else the first in view.
    std::optional<std::size_t> anchor;
    double anchor_top = 0.0;
    if (laid_out_) {
        // With moved cleared, the span is the one the viewport had when this layout was built.
        std::optional<ScrollViewport> last = layout_viewport_;
        if (last) {
            last->moved = 0.0;
        }
        const Span span = visible_span(last);
        // Only items that have been laid out can anchor.
        const auto in_view = [&](const ListItem& item) {
            const double top = row_top(item.index());
            return item.node().valid() && top + row_height(item.index()) > span.top && top < span.bottom;
        };
        if (const ListItem* holder = focus_holder(); holder != nullptr && in_view(*holder)) {
            anchor = holder->index();
        }
        // items_ is in index order, so the first item in view is the topmost.
        for (const auto& item : items_) {
            if (!anchor && in_view(*item)) {
                anchor = item->index();
            }
        }
        if (anchor) {
            // The anchor's top is taken from the heights before this layout's measurements.
            anchor_top = row_top(*anchor);
        }
    }
    for (auto& item : items_) {
        if (item->node().valid()) {
            item->apply_layout(tree, item->node(), rect_.x0, rect_.y0);
            // Measured heights replace estimates, and the estimate for rows not built may shift
            // with them.
            heights_.set(item->index(), item->get_rect().height());
        }
    }
    if (anchor) {
        // For example, a row above the anchor measured at 60 where 40 was estimated moves the
        // anchor down 20. The next sync scrolls by those 20, so the anchor stays still on screen.
        if (const double moved = row_top(*anchor) - anchor_top; std::abs(moved) > 0.5) {
            pending_scroll_ += moved;
        }
    }
    laid_out_ = true;

    // Whether the rows built cover the view as measured now (else the next pass builds the rest).
    bool uncovered = false;
    std::optional<ScrollViewport> now = layout_viewport_;
    if (now) {
        now->moved = 0.0;
    }
    const Span span = visible_span(now);
    const double est = estimate();
    const double gap = spacing_px();
    const double total = heights_.total(est, gap);
    if (count_ > 0 && span.bottom > 0.0 && span.top < total && span.bottom > span.top) {
        const std::size_t top_row = heights_.index_at(std::max(span.top, 0.0), est, gap);
        const std::size_t bottom_row = heights_.index_at(std::min(span.bottom, total), est, gap);
        // Any row in view that has no item leaves the view uncovered.
        for (std::size_t i = top_row; i <= bottom_row && !uncovered; ++i) {
            uncovered = item_at(i) == nullptr;
        }
    }
    uncovered_ = uncovered;
    // A row scrolled into view over rows the list had not measured may have landed elsewhere: once more, measured.
    if (std::exchange(revealing_, false) && current_index_ && focus_holder() != nullptr) {
        const ListItem* item = item_at(*current_index_);
        const double margin = list_reveal_margin * scale_;
        // Only a row that fits in the view with both margins is checked again, because a taller
        // row could never satisfy the reveal.
        if (item != nullptr && item->node().valid() &&
            span.bottom - span.top > item->get_rect().height() + 2 * margin) {
            const double top = item->get_rect().y0 - rect_.y0;
            reveal_current_ = top < span.top || top + item->get_rect().height() > span.bottom;
        }
    }
    // follow_ups_ counts consecutive passes that left work, and a pass that leaves none resets it
    // to 0. needs_animation_frame stops asking once it passes max_follow_ups.
    follow_ups_ = uncovered || unsynced_ || reveal_current_ || pending_scroll_ != 0.0 ? follow_ups_ + 1 : 0;
}

void LazyList::draw(DrawContext& ctx) const
{
    for (const auto& item : items_) {
        if (item->node().valid()) {
            item->draw_with_presence(ctx);
        }
    }
}

// A target past the end is refused. Otherwise the old holder loses the focus, and the target is
// built if needed, focused and made current; the next sync scrolls it into view.
bool LazyList::move_focus(std::size_t target)
{
    if (target >= count_) {
        return false;
    }
    if (ListItem* holder = focus_holder()) {
        holder->clear_focus();
    }
    ListItem& item = ensure_item(target);
    item.set_focus(true);
    current_index_ = target;
    current_id_ = item.id();
    reveal_current_ = true;
    refresh_items();
    return true;
}

bool LazyList::handle_key(const KeyDown& key, Instant now)
{
    const Modifiers m = key.modifiers;
    // Shortcuts with Control, Alt or Super are left to others.
    if (m.control || m.alt || m.super) {
        return false;
    }
    const ListItem* holder = focus_holder();
    if (holder == nullptr) {
        return false;
    }
    // on_item is true when the focus is on the item itself rather than on a control inside its
    // row.
    const bool on_item = holder->is_focused();
    if (!on_item && holder->row() != nullptr && lazy_text_focus_inside(*holder)) {
        return false;  // a text field inside the row keeps its keys
    }
    const std::size_t index = holder->index();
    const auto page_target = [&](bool down) {
        const Span span = visible_span(layout_viewport_);
        const double est = estimate();
        const double gap = spacing_px();
        // A page is the view less one estimated row, and at least one row. For example, page down
        // from row 10 with estimate 40, spacing 4 and a 400 view moves 360 from 440 to 800,
        // landing on row 18.
        const double page = std::max(span.bottom - span.top - est, est);
        const double top = row_top(index);
        const std::size_t target =
            heights_.index_at(down ? top + page : std::max(top - page, 0.0) + est / 2.0, est, gap);
        if (down) {
            // Each page key moves at least one row, clamped to the list.
            return std::max(target, std::min(index + 1, count_ - 1));
        }
        return std::min(target, index > 0 ? index - 1 : 0);
    };
    std::size_t target = index;
    switch (key.key) {
    case Key::Up: target = index > 0 ? index - 1 : 0; break;
    case Key::Down: target = std::min(index + 1, count_ - 1); break;
    case Key::PageUp: target = page_target(false); break;
    case Key::PageDown: target = page_target(true); break;
    case Key::Home: target = 0; break;
    case Key::End: target = count_ - 1; break;
    case Key::Character: {
        // Type-ahead works only when the item itself is focused and the rows have texts.
        if (!on_item || key.character == 0 || !rows_.text) {
            return false;
        }
        // `text` holds the one text answered, which stays valid until the next call, as TypeAhead
        // requires.
        std::string text;
        const std::optional<std::size_t> found = type_ahead_.type(
            count_,
            [&](std::size_t i) {
                text = rows_.text(i);
                return std::string_view(text);
            },
            index, key.character, now);
        if (!found) {
            return true;  // nothing starts so: the focus stays, the letters are kept until the pause
        }
        target = *found;
        break;
    }
    default: return false;
    }
    // Staying on the same row still moves the focus to the item when it sat on a control inside
    // the row.
    if (target != index || !on_item) {
        move_focus(target);
    }
    return true;
}

void LazyList::handle_event(const Event& event, DispatchContext& ctx)
{
    // Every event restarts the follow-up budget.
    follow_ups_ = 0;
    walking_ = true;
    const NodeId own = ctx.node;
    for (auto& item : items_) {
        if (item->node().valid()) {
            ctx.node = item->node();
            item->handle_event(event, ctx);
        }
    }
    ctx.node = own;
    walking_ = false;
    // Changes that rows made while handling the event take effect before the key handling below
    // reads count_.
    apply_change();
    // Keys reach the list only when no row handled them.
    if (const auto* key = event.get<KeyDown>(); key != nullptr && !ctx.handled && count_ > 0) {
        if (handle_key(*key, ctx.now)) {
            ctx.handled = true;
            ctx.changed = true;
        }
    }
}

bool LazyList::focus_row(std::string_view id, const std::function<Widget*(Widget& row)>& inside)
{
    apply_change();
    const std::optional<std::size_t> index = find_index(id);
    if (!index || !move_focus(*index)) {
        return false;
    }
    ListItem* item = item_at(*index);
    if (inside && item != nullptr && item->row() != nullptr) {
        // `inside` may name a widget in the row to focus instead of the item. Answering the item
        // itself, or null, leaves the focus on the item.
        if (Widget* found = inside(*item->row()); found != nullptr && found != item) {
            item->set_focus(false);
            found->set_focus(true);
        }
    }
    return true;
}

void LazyList::rows_changed()
{
    // While walking_ is set, the change waits for the walk to end; otherwise it is applied at
    // once.
    change_pending_ = true;
    if (!walking_) {
        apply_change();
    }
}

void LazyList::set_rows(ListRows rows)
{
    // The new source replaces the current one only inside apply_change, so a walk over the items
    // never sees it swapped midway.
    rows_pending_ = std::move(rows);
    change_pending_ = true;
    if (!walking_) {
        apply_change();
    }
}

void LazyList::apply_change()
{
    if (!change_pending_) {
        return;
    }
    change_pending_ = false;
    follow_ups_ = 0;
    if (rows_pending_) {
        rows_ = std::move(*rows_pending_);
        rows_pending_.reset();
        spare_.clear();  // the new rows may make other widgets
    }
    note_focus();
    const ListItem* holder = focus_holder();
    // The focused row's index is kept so that the row now in its place can take the focus if the
    // focused row leaves.
    const std::size_t held = holder != nullptr ? holder->index() : 0;

    // The row that keeps its place on screen: the focused one when it is in view, else the first in view.
    std::optional<std::string> anchor_id;
    double anchor_top = 0.0;
    // The anchor is kept by id, because its index may change.
    if (laid_out_) {
        std::optional<ScrollViewport> last = layout_viewport_;
        if (last) {
            last->moved = 0.0;
        }
        const Span span = visible_span(last);
        const auto in_view = [&](const ListItem& item) {
            const double top = row_top(item.index());
            return top + row_height(item.index()) > span.top && top < span.bottom;
        };
        const ListItem* anchor = holder != nullptr && in_view(*holder) ? holder : nullptr;
        for (const auto& item : items_) {
            if (anchor == nullptr && in_view(*item)) {
                anchor = item.get();
            }
        }
        if (anchor != nullptr) {
            anchor_id = anchor->id();
            anchor_top = row_top(anchor->index());
        }
    }

    count_ = rows_.count && rows_.id && rows_.make ? rows_.count() : 0;

    // Where the built rows went, by id.
    std::vector<std::optional<std::size_t>> moved_to(items_.size());
    if (rows_.index_of) {
        for (std::size_t k = 0; k < items_.size(); ++k) {
            if (const auto index = rows_.index_of(items_[k]->id()); index && *index < count_) {
                moved_to[k] = index;
            }
        }
    } else if (!items_.empty() && count_ > 0) {
        // Without index_of, one scan over the ids finds each built row's new place, and it stops
        // once all are found. With duplicate ids, only the first item and the first matching row
        // pair up; any other item with that id leaves.
        std::unordered_map<std::string_view, std::size_t> wanted;
        for (std::size_t k = 0; k < items_.size(); ++k) {
            wanted.emplace(items_[k]->id(), k);
        }
        std::size_t left = wanted.size();
        for (std::size_t i = 0; i < count_ && left > 0; ++i) {
            const std::string id = rows_.id(i);
            if (const auto found = wanted.find(id); found != wanted.end() && !moved_to[found->second]) {
                moved_to[found->second] = i;
                --left;
            }
        }
    }

    // The built rows keep their measured heights; the others are measured again as they are built.
    std::vector<std::pair<std::size_t, double>> kept_heights;
    // Heights measured for built rows move with them to their new indexes; the reset forgets all
    // others.
    for (std::size_t k = 0; k < items_.size(); ++k) {
        if (const std::optional<std::size_t> to = moved_to[k]) {
            if (const auto height = heights_.measured(items_[k]->index())) {
                kept_heights.emplace_back(*to, *height);
            }
        }
    }
    heights_.reset(count_);
    for (const auto& [index, height] : kept_heights) {
        heights_.set(index, height);
    }

    // Rows that left are released; the rest show their rows again.
    bool focus_lost = false;
    std::vector<std::unique_ptr<ListItem>> kept;
    std::vector<std::unique_ptr<ListItem>> leaving;
    std::vector<bool> taken(count_, false);
    for (std::size_t k = 0; k < items_.size(); ++k) {
        std::unique_ptr<ListItem>& item = items_[k];
        const std::optional<std::size_t> to = moved_to[k];
        // An item whose row is gone, or one claiming a place already taken, leaves, and the loop
        // notes whether the focus went with it.
        if (!to || taken[*to]) {
            focus_lost = focus_lost || item->holds_focus();
            leaving.push_back(std::move(item));
            continue;
        }
        const std::size_t index = *to;
        taken[index] = true;
        // True when the focus is on a control inside the row rather than on the item.
        const bool focus_inside = !item->is_focused() && item->holds_focus();
        const bool shown = rows_.update && item->row() != nullptr && rows_.update(index, *item->row());
        if (!shown) {
            if (focus_inside) {
                // The control that had the focus goes with its widget: the row itself keeps the focus.
                item->clear_focus();
                item->set_focus(true);
            }
            item->set_row(made_row(index));
        }
        item->place(index, item->id());
        describe(*item, index);
        kept.push_back(std::move(item));
    }
    // Kept items may have changed order, and items_ must stay sorted by index.
    std::ranges::sort(kept, {}, [](const auto& item) { return item->index(); });
    items_ = std::move(kept);
    for (auto& item : leaving) {
        release(std::move(item));
    }

    // The current index is derived anew, either from the focus handed to the row at the old place
    // or from the remembered id.
    current_index_.reset();
    if (focus_lost) {
        current_id_.reset();
        if (count_ > 0) {
            // The row now in the place of the one that had the focus takes it.
            ListItem& item = ensure_item(std::min(held, count_ - 1));
            item.set_focus(true);
            current_index_ = item.index();
            current_id_ = item.id();
        }
    } else if (current_id_) {
        const auto found = std::ranges::find_if(items_, [&](const auto& item) { return item->id() == *current_id_; });
        if (found != items_.end()) {
            current_index_ = (*found)->index();
        } else {
            current_id_.reset();
        }
    }
    if (anchor_id) {
        const auto found = std::ranges::find_if(items_, [&](const auto& item) { return item->id() == *anchor_id; });
        if (found != items_.end()) {
            // The anchor's change in row top becomes a scroll on the next sync, so it stays still
            // on screen.
            pending_scroll_ += row_top((*found)->index()) - anchor_top;
        }
    }
    if (first_visible_ >= count_) {
        first_visible_ = 0;
    }
    refresh_items();
    // Items were replaced or moved; take_structure_dirty reports and clears this flag.
    structure_dirty_ = true;
}

std::optional<AccessNode> LazyList::accessibility() const
{
    AccessNode node = AccessNode(access_role::list).with_id(id_);
    if (!label_.empty()) {
        node.label = label_;
    }
    node.bounds = rect_;
    node.item_count = count_;
    return node;
}

bool LazyList::take_structure_dirty()
{
    // Both flags are read before they are combined, so the children's flag is cleared even when
    // the list's own flag is set.
    const bool own = std::exchange(structure_dirty_, false);
    const bool children = Widget::take_structure_dirty();
    return own || children;
}

bool LazyList::needs_animation_frame() const
{
    // Frames keep coming while rows are unsynced, the view is uncovered, or a reveal or scroll is
    // waiting, as long as the follow-up budget lasts.
    const bool more =
        (unsynced_ || uncovered_ || reveal_current_ || pending_scroll_ != 0.0) && follow_ups_ <= max_follow_ups;
    return more || Widget::needs_animation_frame();
}

}  // namespace vorn_ui::widget::lazy_list
