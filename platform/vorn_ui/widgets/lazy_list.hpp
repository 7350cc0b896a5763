#pragma once
// LazyList: a list of any length that builds only the rows in view and a few around them, and reuses row widgets as
// it scrolls. The rows come from the page (ListRows): how many there are, a stable id for each, and a function that
// makes a row widget for an index (and, optionally, one that puts another row into a widget made earlier).
//
// Placement: the list lies in a page like any column, usually inside the page's Scrollable; it is as tall as all of
// its rows, and the rows it has not built are empty space of the height the list expects of them (the height of the
// rows it has measured, on average; before the first, `with_row_height`). Which rows are in view it learns from the
// scroll view around it (SyncContext::viewport, StyleContext::viewport), or from the window when there is none. The
// rows are built in sync, before the layout, so they are synced with the document in the pass that shows them; a
// row the layout finds missing (the view moved after the sync) is built there and synced by the next pass, which
// the list asks for (needs_animation_frame) until its rows cover the view. Only the rows in view are drawn.
//
// Each row widget is held by a ListItem of the list: the list's keyboard stop and the row's accessibility node
// ("list_item", the row's text as its label, its place in the list and the list's count). One item is the list's
// tab stop (the focused row, else the one last focused, else the first in view); Tab reaches it, then the controls
// inside that row, then whatever follows the list: the other rows' controls are not Tab stops (the window's focus
// order leaves them out), so a list of any length costs a keyboard user one stop and the arrows move inside it.
// While an item or a control inside it has the focus:
//   Up/Down           the row above or below
//   Page Up/Down      the row a view's height above or below
//   Home/End          the first or last row of the whole list (built when needed, scrolled into view)
//   letters           type-ahead over the rows' texts (as in a drop-down; only while the item itself is focused)
//   Enter/Space       on_activate(index) (the window activates the focused item)
// A control inside the row sees its keys first; keys go to the list only when the control did not take them, and
// never from a control that takes text. A click on a row outside its controls focuses the row.
//
// When the rows change (rows appended as they arrive, one inserted, removed, the whole list replaced), the page
// calls rows_changed() (or set_rows() with new rows): the focus stays with the row of the same id wherever it went
// (a removed row hands it to the row now in its place), the rows in view stay where they were on screen (the scroll
// view is asked to follow a change above them), and the rows built are put into their widgets again.
//
// The accessibility tree has the list ("list", its label, "items": the whole count) and the built rows as its items
// ("list_item", "position" 1 to count, "items").
//
//   vorn_ui::LazyList("network.wifi.list",
//                     {.count = [&] { return model.networks().size(); },
//                      .id = [&](std::size_t i) { return model.networks()[i].ssid; },
//                      .make = [&](std::size_t i) { return network_row(model.networks()[i]); },
//                      .update = [&](std::size_t i, vorn_ui::Widget& row) { return show_network(row, model.networks()[i]); },
//                      .text = [&](std::size_t i) { return model.networks()[i].ssid; }})
//       .with_label("Wi-Fi networks").with_row_height(56.0f).with_spacing(4.0f)
//
// The functions are called on the UI thread only, during the list's operations, and never while a row widget is
// in use by a walk (update and make get an index below the last count).

#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/dropdown.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ui::widget::lazy_list {

// The rows of a list, asked for by index (0 to count() - 1).
struct ListRows {
    // How many rows there are.
    std::function<std::size_t()> count;
    // The row's stable id: a row keeps it when rows are added, removed or moved around it; no two rows share one.
    std::function<std::string(std::size_t)> id;
    // A new widget for the row.
    std::function<std::unique_ptr<Widget>(std::size_t)> make;
    // Optional: puts the row into a widget `make` built for another row (or for the same row before a change);
    // false when that widget cannot show it (the list makes a new one). Without it rows are never reused.
    std::function<bool(std::size_t, Widget&)> update;
    // Optional: the row's name, which assistive tools say and type-ahead matches.
    std::function<std::string(std::size_t)> text;
    // Optional: the index of the row with an id (none when no row has it); without it the list asks `id` row by
    // row.
    std::function<std::optional<std::size_t>(std::string_view)> index_of;
};

// The list's holder of one row widget (see above); pages meet it only in the widget and accessibility trees.
class ListItem final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::widget::lazy_list::ListItem", "ListItem")

    ListItem(std::size_t index, std::string id, std::unique_ptr<Widget> row);

    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] Widget* row() const { return row_.get(); }

    // Set by the list.
    void place(std::size_t index, std::string id)
    {
        index_ = index;
        id_ = std::move(id);
    }
    void set_row(std::unique_ptr<Widget> row);
    void set_count(std::size_t count) { count_ = count; }
    void set_name(std::optional<std::string> name) { name_ = std::move(name); }
    void set_tab_stop(bool tab_stop) { tab_stop_ = tab_stop; }
    void set_activate(std::shared_ptr<const std::function<void(std::size_t)>> activate)
    {
        activate_ = std::move(activate);
    }
    // Where the row lies before its first layout (the list's estimate).
    void set_estimated_rect(const Rect& rect) { rect_ = rect; }
    [[nodiscard]] NodeId node() const { return node_; }
    void forget_node() { node_ = {}; }

    // Whether the item or a widget inside its row has the focus.
    [[nodiscard]] bool holds_focus() const;
    // Whether the row's controls take part in the window's Tab order: only the list's current row's do (its tab
    // stop, or the row holding the focus), so that Tab passes a list of any length at once.
    [[nodiscard]] bool in_tab_order() const { return tab_stop_ || holds_focus(); }
    // Takes the focus from the item and from every widget inside its row.
    void clear_focus();

    void sync(page_doc::Document& doc, SyncContext& ctx) override;
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override;
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override;
    void draw(DrawContext& ctx) const override;
    void handle_event(const Event& event, DispatchContext& ctx) override;
    [[nodiscard]] std::vector<const Widget*> children() const override;
    [[nodiscard]] std::vector<Widget*> children_mut() override;
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] bool is_focusable() const override { return tab_stop_ || focused_; }
    void set_focus(bool focused) override { focused_ = focused; }
    [[nodiscard]] bool is_focused() const override { return focused_; }
    [[nodiscard]] std::optional<AccessNode> accessibility() const override;
    bool perform_action(const Action& action, ActionCtx ctx) override;

private:
    std::size_t index_ = 0;
    std::string id_;
    std::unique_ptr<Widget> row_;
    std::size_t count_ = 0;
    std::optional<std::string> name_;
    std::shared_ptr<const std::function<void(std::size_t)>> activate_;
    bool tab_stop_ = false;
    bool focused_ = false;
    NodeId node_{};
    NodeId row_node_{};
    Rect rect_{};
    double scale_ = 1.0;
};

// The heights of the rows of a list: measured ones where a row was laid out, an estimate for the others, and the
// tops and the row at a height in logarithmic time (two Fenwick trees: the sum and the count of measured heights).
class RowHeights {
public:
    // `count` rows, none measured.
    void reset(std::size_t count);
    void set(std::size_t index, double height);
    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] std::optional<double> measured(std::size_t index) const;
    // The average of the measured heights, none before the first.
    [[nodiscard]] std::optional<double> average() const;
    // With `estimate` for the rows not measured and `spacing` between neighbours:
    [[nodiscard]] double height(std::size_t index, double estimate) const;
    // The top of row `index` (index == count(): the end of the last row plus one spacing).
    [[nodiscard]] double top(std::size_t index, double estimate, double spacing) const;
    [[nodiscard]] double total(double estimate, double spacing) const;
    // The row at height `y` (the last row whose top is at or above it; 0 above the first).
    [[nodiscard]] std::size_t index_at(double y, double estimate, double spacing) const;

private:
    // Zero-filled storage as the system gives it (calloc): a list of 100,000 rows touches only the pages of the rows
    // it measured and of their tree nodes, not megabytes of them at every build of its page.
    struct FreeBlock {
        void operator()(void* data) const;
    };
    template <class T>
    class Zeroed {
    public:
        void reset(std::size_t size);
        [[nodiscard]] std::size_t size() const { return size_; }
        T& operator[](std::size_t i) { return data_.get()[i]; }
        const T& operator[](std::size_t i) const { return data_.get()[i]; }

    private:
        std::unique_ptr<T, FreeBlock> data_;
        std::size_t size_ = 0;
    };

    std::size_t count_ = 0;
    Zeroed<std::uint32_t> measured_;  // 0: not measured, else the height's bits inverted (never 0 for a height)
    Zeroed<double> sums_;  // Fenwick tree of the measured heights, 1-based
    Zeroed<std::uint32_t> counts_;
    double measured_sum_ = 0.0;
    std::size_t measured_count_ = 0;
};

class LazyList final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::widget::lazy_list::LazyList", "LazyList")

    // The rows around it scrolled into view; a list without count, id or make has no rows.
    LazyList(std::string id, ListRows rows);
    ~LazyList() override;
    LazyList(LazyList&&) noexcept;
    LazyList& operator=(LazyList&&) noexcept;

    // The list's name for assistive tools.
    [[nodiscard]] LazyList with_label(std::string label) &&;
    // The height a row is expected to have until rows were measured (style units; default 48).
    [[nodiscard]] LazyList with_row_height(float height) &&;
    // Space between neighbouring rows (style units; default 0).
    [[nodiscard]] LazyList with_spacing(float spacing) &&;
    // What Enter, Space or an assistive tool's activation of a row does.
    [[nodiscard]] LazyList on_activate(std::function<void(std::size_t)> activate) &&;
    [[nodiscard]] std::unique_ptr<Widget> boxed() && { return std::make_unique<LazyList>(std::move(*this)); }

    // The rows changed: count, order, content (see above).
    void rows_changed();
    // The list is replaced by other rows; the focus stays with the row of the same id when the new rows have it.
    void set_rows(ListRows rows);
    // Gives the row with this id the focus and scrolls it into view at the next sync (a page restoring the keyboard
    // user's place after a rebuild: nothing else may hold the focus); false when no row has the id. With `inside`,
    // the widget it finds in the row's widget takes the focus in place of the row (the row when it finds none).
    bool focus_row(std::string_view id, const std::function<Widget*(Widget& row)>& inside = {});

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] std::size_t row_count() const { return count_; }
    // The rows built now, by index.
    [[nodiscard]] std::size_t built_count() const { return items_.size(); }
    [[nodiscard]] std::vector<std::size_t> built_rows() const;
    // The widget of a built row (null when the row is not built).
    [[nodiscard]] Widget* row_widget(std::size_t index) const;
    // Where the row lies in the window as of the last layout (as the list expects it when it is not built).
    [[nodiscard]] Rect row_rect(std::size_t index) const;
    // The row that has the focus or had it last, and its id (the tab stop), none before the first.
    [[nodiscard]] std::optional<std::size_t> focused_index() const { return current_index_; }
    [[nodiscard]] const std::optional<std::string>& focused_id() const { return current_id_; }

    void sync(page_doc::Document& doc, SyncContext& ctx) override;
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override;
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override;
    void draw(DrawContext& ctx) const override;
    void handle_event(const Event& event, DispatchContext& ctx) override;
    [[nodiscard]] std::vector<const Widget*> children() const override { return child_list(items_); }
    [[nodiscard]] std::vector<Widget*> children_mut() override { return child_list_mut(items_); }
    [[nodiscard]] std::optional<std::string_view> label() const override { return std::string_view(id_); }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] std::optional<AccessNode> accessibility() const override;
    bool take_structure_dirty() override;
    [[nodiscard]] bool needs_animation_frame() const override;

private:
    // A part of the list in list coordinates (0 is the list's top).
    struct Span {
        double top = 0.0;
        double bottom = 0.0;
    };

    [[nodiscard]] double estimate() const;
    [[nodiscard]] double spacing_px() const { return spacing_ * scale_; }
    [[nodiscard]] double row_top(std::size_t index) const { return heights_.top(index, estimate(), spacing_px()); }
    [[nodiscard]] double row_height(std::size_t index) const { return heights_.height(index, estimate()); }
    // The part of the list the view shows now (predicted from the last layout and how far the view moved since).
    [[nodiscard]] Span visible_span(const std::optional<ScrollViewport>& viewport) const;
    // How far the view must scroll to show row `index` whole (as far as it fits), seen from `span`.
    [[nodiscard]] double reveal_delta(std::size_t index, const Span& span) const;
    // Builds the rows of `span` and the tab stop, releases the others; true when a row was built.
    bool realize(const Span& span);
    // The item of row `index`, built when needed.
    ListItem& ensure_item(std::size_t index);
    [[nodiscard]] ListItem* item_at(std::size_t index) const;
    [[nodiscard]] ListItem* focus_holder() const;
    std::unique_ptr<ListItem> take_spare();
    void release(std::unique_ptr<ListItem> item);
    [[nodiscard]] std::unique_ptr<Widget> made_row(std::size_t index) const;
    // Puts row `index` into the item: into its row widget when `reuse` and the rows can, else into a new one.
    void fill(ListItem& item, std::size_t index, bool reuse);
    void describe(ListItem& item, std::size_t index) const;
    void note_focus();
    void refresh_items();
    void apply_change();
    [[nodiscard]] std::optional<std::size_t> find_index(std::string_view id) const;
    bool move_focus(std::size_t target);
    bool handle_key(const KeyDown& key, Instant now);

    std::string id_;
    ListRows rows_;
    std::string label_;
    float row_height_ = 48.0f;
    float spacing_ = 0.0f;
    std::shared_ptr<const std::function<void(std::size_t)>> activate_;

    std::size_t count_ = 0;
    RowHeights heights_;
    std::vector<std::unique_ptr<ListItem>> items_;  // by index
    std::vector<std::unique_ptr<ListItem>> spare_;  // released rows kept for reuse
    std::optional<std::size_t> current_index_;
    std::optional<std::string> current_id_;
    std::size_t first_visible_ = 0;
    bool reveal_current_ = false;  // the focused row is scrolled into view at the next sync
    bool revealing_ = false;  // the last sync scrolled it; the layout checks where it landed
    double pending_scroll_ = 0.0;
    dropdown::TypeAhead type_ahead_;

    // A change asked for while the list walked its rows (a row's callback), made once the walk ended.
    bool walking_ = false;
    bool change_pending_ = false;
    std::optional<ListRows> rows_pending_;

    bool structure_dirty_ = false;
    bool unsynced_ = false;  // rows built by the layout, not yet synced
    bool uncovered_ = false;  // the last layout found rows in view that were not built
    int follow_ups_ = 0;  // passes asked for in a row
    bool laid_out_ = false;
    Rect rect_{};
    Rect window_{0.0, 0.0, 1280.0, 800.0};
    std::optional<ScrollViewport> layout_viewport_;  // the view as the last build_layout saw it
    double scale_ = 1.0;
    double laid_width_ = -1.0;
    NodeId node_{};
};

}  // namespace vorn_ui::widget::lazy_list

namespace vorn_ui {
using widget::lazy_list::LazyList;
using widget::lazy_list::ListItem;
using widget::lazy_list::ListRows;
using widget::lazy_list::RowHeights;
}  // namespace vorn_ui
