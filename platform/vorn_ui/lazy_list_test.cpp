// LazyList: a list of 10,000 rows in a scroll view of the headless window. Only the rows in view exist as widgets and
// are drawn; the keyboard reaches every row (arrows, pages, Home/End, type-ahead); the focus follows the row's id when
// rows are inserted, removed or the list is replaced; the accessibility tree counts every row. And the row heights
// behind it, against a plain sum.

#include "vorn_ui/headless.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/testing/stub_document.hpp"
#include "vorn_ui/testing/tree_search.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

namespace vorn_ui {
namespace {

using testing::find_nodes;
using testing::find_widgets;

constexpr Color even_fill = Color::rgb(0x2a4d69);
constexpr Color odd_fill = Color::rgb(0x6b3e26);

// A row of the tests' lists: a band of its own colour (by the row's index) with the row's name, and optionally a
// switch at its end.
class BandRow final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::BandRow", "BandRow")

    BandRow(std::string name, std::size_t index, float height, bool with_switch)
        : text_(std::move(name)), height_(height)
    {
        show(text_.text(), index, height);
        if (with_switch) {
            switch_ = std::make_unique<Toggle>(Toggle("band.switch", "").with_id("band.switch"));
        }
    }
    void show(std::string name, std::size_t index, float height)
    {
        text_.set_text(std::move(name));
        fill_ = index % 2 == 0 ? even_fill : odd_fill;
        height_ = height;
    }
    [[nodiscard]] const std::string& name() const { return text_.text(); }
    [[nodiscard]] Toggle* toggle() const { return switch_.get(); }

    void sync(page_doc::Document& doc, SyncContext& ctx) override
    {
        for (Widget* child : children_mut()) {
            child->sync(doc, ctx);
        }
    }
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override
    {
        flex_layout::Style s;
        s.direction = flex_layout::FlexDirection::Row;
        s.align_items = flex_layout::Align::Center;
        s.justify = flex_layout::Justify::SpaceBetween;
        s.height = flex_layout::Dimension::points(style.scaled(height_));
        s.padding = flex_layout::Edges::symmetric(style.scaled(12.0f), 0.0f);
        nodes_.clear();
        for (Widget* child : children_mut()) {
            nodes_.push_back(child->build_layout(tree, style, widgets));
        }
        node_ = tree.new_with_children(s, nodes_);
        widgets.insert(node_, *this);
        return node_;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override
    {
        rect_ = rect_from_layout(tree, node, parent_x, parent_y);
        const std::vector<Widget*> kids = children_mut();
        for (std::size_t i = 0; i < kids.size() && i < nodes_.size(); ++i) {
            kids[i]->apply_layout(tree, nodes_[i], rect_.x0, rect_.y0);
        }
    }
    void draw(DrawContext& ctx) const override
    {
        if (ctx.cairo() != nullptr) {
            paint::fill_rect(ctx.cairo(), rect_, fill_);
        }
        for (const Widget* child : children()) {
            child->draw_with_presence(ctx);
        }
    }
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        const std::vector<Widget*> kids = children_mut();
        for (std::size_t i = 0; i < kids.size() && i < nodes_.size(); ++i) {
            ctx.node = nodes_[i];
            kids[i]->handle_event(event, ctx);
        }
    }
    [[nodiscard]] std::vector<const Widget*> children() const override
    {
        std::vector<const Widget*> kids{&text_};
        if (switch_) {
            kids.push_back(switch_.get());
        }
        return kids;
    }
    [[nodiscard]] std::vector<Widget*> children_mut() override
    {
        std::vector<Widget*> kids{&text_};
        if (switch_) {
            kids.push_back(switch_.get());
        }
        return kids;
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }

private:
    Text text_;
    std::unique_ptr<Toggle> switch_;
    Color fill_;
    float height_;
    std::vector<NodeId> nodes_;
    NodeId node_{};
    Rect rect_{};
};

// The rows: ids "id-<n>", names "Row <nnnn>" (one far down is "Zebra crossing"), 40 px tall unless `tall` says
// otherwise; counts the widgets made and reused.
struct Rows {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    std::function<float(std::size_t)> height = [](std::size_t) { return 40.0f; };
    bool switches = false;
    bool reuse = true;
    int made = 0;
    int updated = 0;

    static Rows numbered(std::size_t count, std::size_t first = 0)
    {
        Rows rows;
        for (std::size_t i = first; i < first + count; ++i) {
            rows.ids.push_back(fmt::format("id-{}", i));
            rows.names.push_back(fmt::format("Row {:04}", i));
        }
        return rows;
    }

    ListRows list_rows()
    {
        ListRows out{
            .count = [this] { return ids.size(); },
            .id = [this](std::size_t i) { return ids.at(i); },
            .make =
                [this](std::size_t i) {
                    ++made;
                    return std::make_unique<BandRow>(names.at(i), i, height(i), switches);
                },
            .update = {},
            .text = [this](std::size_t i) { return names.at(i); },
            .index_of = {},
        };
        if (reuse) {
            out.update = [this](std::size_t i, Widget& row) {
                auto* band = dynamic_cast<BandRow*>(&row);
                if (band == nullptr) {
                    return false;
                }
                ++updated;
                band->show(names.at(i), i, height(i));
                return true;
            };
        }
        return out;
    }
};

// A window of 640 × 480 with a title above a scroll view holding a heading and the list.
struct ListWindow {
    explicit ListWindow(Rows list_rows, WindowSize size = {640, 480}) : rows(std::move(list_rows))
    {
        auto made = std::make_unique<LazyList>(LazyList("test.list", rows.list_rows())
                                                   .with_label("Things")
                                                   .with_row_height(40.0f)
                                                   .on_activate([this](std::size_t i) { activated.push_back(i); }));
        list = made.get();
        auto content = Column()
                           .with_padding(16.0f)
                           .with_spacing(8.0f)
                           .push(Text("Above the list"))
                           .push(std::move(made))
                           .push(Button("After the list"));
        auto view = std::make_unique<Scrollable>(Scrollable::with_child(std::move(content)));
        scroll = view.get();
        root = Column().push(Text("Title").with_size(20.0f)).push(std::move(view)).boxed();
        window = std::make_unique<HeadlessWindow>(*root, doc, size);
        window->frame();
    }

    [[nodiscard]] const ListItem* focused_item() const { return dynamic_cast<const ListItem*>(window->focused()); }
    [[nodiscard]] std::optional<std::size_t> focused_row() const
    {
        const ListItem* item = focused_item();
        return item != nullptr ? std::optional(item->index()) : std::nullopt;
    }
    // Whether the row's name is drawn whole inside the scroll view.
    [[nodiscard]] bool shows(std::string_view name) const
    {
        const std::optional<Rect> bounds = window->find_text_bounds(name);
        const Rect view = scroll->get_rect();
        return bounds && bounds->y0 >= view.y0 && bounds->y1 <= view.y1 && bounds->height() > 4.0;
    }
    // The most rows of 40 px a view of this height can show at once, and the few the list builds around them.
    [[nodiscard]] std::size_t rows_in_view() const
    {
        return static_cast<std::size_t>(scroll->get_rect().height() / 40.0) + 2;
    }
    [[nodiscard]] std::size_t bound() const { return rows_in_view() + 2 * 3 + 1; }
    // Where the list starts in the scroll view's content, and the row (of 40 px) at the top of the view.
    [[nodiscard]] double list_top() const
    {
        return list->get_rect().y0 - scroll->get_rect().y0 + scroll->scroll_offset();
    }
    [[nodiscard]] std::size_t top_row() const
    {
        return static_cast<std::size_t>((scroll->scroll_offset() - list_top()) / 40.0);
    }
    void key(Key key) { window->key(key); }
    void type_at(char32_t c, std::chrono::milliseconds at)
    {
        (void)window->driver().dispatch(KeyDown{Key::Character, c, {}, false}, start + at);
        window->frame();
    }

    Rows rows;
    page_doc::Document doc;
    std::unique_ptr<Widget> root;
    LazyList* list = nullptr;
    Scrollable* scroll = nullptr;
    std::unique_ptr<HeadlessWindow> window;
    std::vector<std::size_t> activated;
    Instant start = std::chrono::steady_clock::now();
};

const nlohmann::ordered_json& list_node(const nlohmann::ordered_json& tree)
{
    const auto lists = find_nodes(tree, "list");
    EXPECT_EQ(lists.size(), 1U);
    return *lists.at(0);
}

// ---- What exists and what is drawn --------------------------------------------------------------------------------

TEST(LazyListWindow, BuildsAndDrawsOnlyTheRowsInViewAndCountsThemAll)
{
    ListWindow w(Rows::numbered(10'000));
    EXPECT_EQ(w.list->row_count(), 10'000U);
    EXPECT_GE(w.list->built_count(), w.rows_in_view() - 2);
    EXPECT_LE(w.list->built_count(), w.bound());
    EXPECT_EQ(static_cast<std::size_t>(w.rows.made), w.list->built_count());
    EXPECT_EQ(find_widgets(w.window->root(), "ListItem").size(), w.list->built_count());
    EXPECT_EQ(find_widgets(w.window->root(), "BandRow").size(), w.list->built_count());
    // The list is as tall as all its rows: the view scrolls to the last one.
    EXPECT_NEAR(w.list->get_rect().height(), 10'000 * 40.0, 1.0);
    EXPECT_GT(w.scroll->max_scroll(), 10'000 * 40.0 - 480.0);

    // Only rows in view are drawn.
    for (const DrawnText& text : w.window->drawn_texts()) {
        if (text.text.starts_with("Row ")) {
            EXPECT_LT(text.visible.y0, w.scroll->get_rect().y1) << text.text;
        }
    }
    EXPECT_TRUE(w.shows("Row 0000"));

    // The accessibility tree: the list with the whole count, its built rows with their place.
    const nlohmann::ordered_json tree = w.window->accessibility_json();
    const nlohmann::ordered_json& list = list_node(tree);
    EXPECT_EQ(list["label"], "Things");
    EXPECT_EQ(list["id"], "test.list");
    EXPECT_EQ(list["items"], 10'000);
    const auto items = find_nodes(list, "list_item");
    ASSERT_EQ(items.size(), w.list->built_count());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ((*items[i])["position"], i + 1);
        EXPECT_EQ((*items[i])["items"], 10'000);
        EXPECT_EQ((*items[i])["label"], fmt::format("Row {:04}", i));
        EXPECT_EQ((*items[i])["actions"], nlohmann::ordered_json::array({"activate"}));
    }
}

TEST(LazyListWindow, ScrollingReusesTheRowWidgets)
{
    ListWindow w(Rows::numbered(10'000));
    const int made_at_start = w.rows.made;
    for (int step = 0; step < 40; ++step) {
        w.window->wheel(300, 300, 170.0);
        EXPECT_LE(w.list->built_count(), w.bound());
    }
    EXPECT_GT(w.scroll->scroll_offset(), 40 * 170.0 - 1.0);
    // Rows of every part of the way were shown by the widgets made at the start.
    EXPECT_LE(w.rows.made, made_at_start + 3);
    EXPECT_GT(w.rows.updated, 100);
    const std::vector<std::size_t> built = w.list->built_rows();
    const std::size_t top = w.top_row();
    EXPECT_LE(built.front(), top);
    EXPECT_GE(built.back(), top + w.rows_in_view() - 2);
    EXPECT_TRUE(w.shows(fmt::format("Row {:04}", top + 2)));

    // Without `update` every row that comes into view is made anew, and still only those.
    Rows fresh = Rows::numbered(10'000);
    fresh.reuse = false;
    ListWindow plain(std::move(fresh));
    for (int step = 0; step < 10; ++step) {
        plain.window->wheel(300, 300, 170.0);
    }
    EXPECT_LE(plain.list->built_count(), plain.bound());
    EXPECT_EQ(find_widgets(plain.window->root(), "BandRow").size(), plain.list->built_count());
    EXPECT_TRUE(plain.shows(fmt::format("Row {:04}", plain.top_row() + 2)));
}

TEST(LazyListWindow, AScrolledListDrawsTheRightRowsInTheirBands)
{
    ListWindow w(Rows::numbered(10'000));
    // Row 5,000 to the top of the view.
    w.scroll->scroll_to(w.list_top() + 5'000 * 40.0);
    w.window->frame();
    const Rect view = w.scroll->get_rect();
    for (std::size_t i = 5'000; i < 5'000 + w.rows_in_view() - 2; ++i) {
        const Rect row = w.list->row_rect(i);
        EXPECT_NEAR(row.y0, view.y0 + static_cast<double>(i - 5'000) * 40.0, 1.0) << i;
        const std::string name = fmt::format("Row {:04}", i);
        const std::optional<Rect> text = w.window->find_text_bounds(name);
        ASSERT_TRUE(text) << name;
        EXPECT_GT(text->y0, row.y0);
        EXPECT_LT(text->y1, row.y1);
        // The band's own colour left of its text.
        EXPECT_TRUE(w.window->pixel(row.x0 + 4, centre(row).y).near(i % 2 == 0 ? even_fill : odd_fill, 3)) << i;
    }
    for (const DrawnText& text : w.window->drawn_texts()) {
        if (text.text.starts_with("Row ")) {
            const int index = std::stoi(text.text.substr(4));
            EXPECT_GE(index, 4'999) << "drawn out of view";
            EXPECT_LE(static_cast<std::size_t>(index), 5'000 + w.rows_in_view()) << "drawn out of view";
        }
    }
    EXPECT_FALSE(w.window->find_text_bounds("Row 0000"));
    EXPECT_FALSE(w.window->find_text_bounds("Above the list"));
}

// ---- The keyboard -------------------------------------------------------------------------------------------------

TEST(LazyListWindow, TheKeyboardReachesEveryRow)
{
    ListWindow w(Rows::numbered(10'000));
    w.window->tab();
    ASSERT_EQ(w.focused_row(), 0U) << "Tab reaches the list's first row in view";
    w.key(Key::Up);
    EXPECT_EQ(w.focused_row(), 0U);
    w.key(Key::Down);
    w.key(Key::Down);
    EXPECT_EQ(w.focused_row(), 2U);
    EXPECT_EQ(w.list->focused_id(), "id-2");

    w.key(Key::End);
    ASSERT_EQ(w.focused_row(), 9'999U);
    EXPECT_TRUE(w.shows("Row 9999"));
    EXPECT_LE(w.list->built_count(), w.bound() + 1);
    const nlohmann::ordered_json tree = w.window->accessibility_json();
    const auto items = find_nodes(list_node(tree), "list_item");
    const auto focused = std::ranges::find_if(items, [](const auto* item) { return item->contains("states"); });
    ASSERT_NE(focused, items.end());
    EXPECT_EQ((**focused)["position"], 10'000);
    EXPECT_EQ((**focused)["states"], nlohmann::ordered_json::array({"focused"}));
    w.key(Key::Down);
    EXPECT_EQ(w.focused_row(), 9'999U) << "the last row stays";

    w.key(Key::PageUp);
    const std::size_t page = 9'999 - *w.focused_row();
    EXPECT_GE(page, w.rows_in_view() - 4);
    EXPECT_LE(page, w.rows_in_view());
    EXPECT_TRUE(w.shows(fmt::format("Row {:04}", *w.focused_row())));

    w.key(Key::Home);
    EXPECT_EQ(w.focused_row(), 0U);
    EXPECT_TRUE(w.shows("Row 0000"));
    w.key(Key::PageDown);
    EXPECT_EQ(*w.focused_row(), page);
    EXPECT_TRUE(w.shows(fmt::format("Row {:04}", page)));
    w.key(Key::PageDown);
    EXPECT_EQ(*w.focused_row(), 2 * page);
    EXPECT_TRUE(w.shows(fmt::format("Row {:04}", 2 * page)));

    // Tab leaves the list and Shift+Tab comes back to the row last focused.
    w.window->tab();
    EXPECT_EQ(w.focused_item(), nullptr);
    w.window->shift_tab();
    EXPECT_EQ(w.focused_row(), 2 * page);
}

TEST(LazyListWindow, TypeAheadFindsARowFarAway)
{
    using namespace std::chrono_literals;
    Rows rows = Rows::numbered(10'000);
    rows.names[7'321] = "Zebra crossing";
    rows.names[9'100] = "Zeppelin";
    rows.names[150] = "zen garden";
    ListWindow w(std::move(rows));
    w.window->tab();
    w.type_at(U'z', 0ms);
    EXPECT_EQ(w.focused_row(), 150U) << "the first row starting with z, in any case";
    w.type_at(U'e', 300ms);
    EXPECT_EQ(w.focused_row(), 150U) << "\"ze\" still matches the row in focus";
    w.type_at(U'b', 600ms);
    EXPECT_EQ(w.focused_row(), 7'321U);
    EXPECT_TRUE(w.shows("Zebra crossing"));
    w.type_at(U'z', 2'000ms);  // after a pause: one letter again goes on to the next row starting with it
    EXPECT_EQ(w.focused_row(), 9'100U);
    EXPECT_TRUE(w.shows("Zeppelin"));
    w.type_at(U'q', 2'100ms);  // "zq" matches nothing: the focus stays
    EXPECT_EQ(w.focused_row(), 9'100U);
}

TEST(LazyListWindow, ClickFocusesARowAndEnterActivatesIt)
{
    ListWindow w(Rows::numbered(10'000));
    const Rect row = w.list->row_rect(3);
    w.window->click(row.x0 + 200, centre(row).y);
    EXPECT_EQ(w.focused_row(), 3U);
    w.key(Key::Enter);
    w.key(Key::Down);
    w.key(Key::Space);
    EXPECT_EQ(w.activated, (std::vector<std::size_t>{3, 4}));
}

TEST(LazyListWindow, AControlInsideARowTakesItsKeysFirst)
{
    Rows rows = Rows::numbered(100);
    rows.switches = true;
    ListWindow w(std::move(rows));
    w.window->tab();
    w.window->tab();
    auto* band = dynamic_cast<BandRow*>(w.list->row_widget(0));
    ASSERT_NE(band, nullptr);
    ASSERT_TRUE(band->toggle()->is_focused()) << "Tab goes from the row to its switch";
    w.key(Key::Space);
    EXPECT_TRUE(band->toggle()->value()) << "Space is the switch's";
    EXPECT_TRUE(w.activated.empty());
    w.key(Key::Down);
    EXPECT_EQ(w.focused_row(), 1U) << "Down, which the switch does not take, goes to the next row";
}

TEST(LazyListWindow, OneTabPassesTheListTheArrowsWalkItAndARowsControlStillActs)
{
    Rows rows = Rows::numbered(500);
    rows.switches = true;
    ListWindow w(std::move(rows));
    const auto band = [&](std::size_t index) { return dynamic_cast<BandRow*>(w.list->row_widget(index)); };
    const auto after_the_list = [&] {
        const Widget* focused = w.window->focused();
        return focused != nullptr && focused->label() == "After the list";
    };
    ASSERT_GT(w.list->built_count(), 3U);

    // Of all the rows built, the focus order holds one row: its item, then its switch.
    w.window->tab();
    ASSERT_EQ(w.focused_row(), 0U) << "Tab enters the list at its first row";
    std::vector<const Widget*> in_list;
    for (const Widget* widget : w.window->driver().focus_order()) {
        if (dynamic_cast<const ListItem*>(widget) != nullptr || widget->label() == "band.switch") {
            in_list.push_back(widget);
        }
    }
    ASSERT_NE(band(0), nullptr);
    EXPECT_THAT(in_list, ::testing::ElementsAre(w.focused_item(), band(0)->toggle()));

    // Tab goes to the row's switch, and the next Tab leaves the list; Shift+Tab comes back to the same row.
    w.window->tab();
    EXPECT_TRUE(band(0)->toggle()->is_focused());
    w.window->tab();
    EXPECT_TRUE(after_the_list()) << "one more Tab passes the other 499 rows";
    w.window->shift_tab();
    EXPECT_TRUE(band(0)->toggle()->is_focused());

    // The arrows walk the rows; the row reached is the list's stop, and its switch acts from the keyboard.
    for (int i = 0; i < 300; ++i) {
        w.key(Key::Down);
    }
    ASSERT_EQ(w.focused_row(), 300U);
    EXPECT_TRUE(w.shows("Row 0300"));
    w.window->tab();
    ASSERT_NE(band(300), nullptr);
    ASSERT_TRUE(band(300)->toggle()->is_focused()) << "Tab goes from the row to its own switch";
    w.key(Key::Space);
    EXPECT_TRUE(band(300)->toggle()->value());
    EXPECT_TRUE(w.activated.empty());
    w.window->tab();
    EXPECT_TRUE(after_the_list()) << "and the next Tab leaves the list from there";
    w.window->shift_tab();
    w.window->shift_tab();
    EXPECT_EQ(w.focused_row(), 300U) << "Shift+Tab comes back to the row last used";
}

// ---- Changes of the rows ------------------------------------------------------------------------------------------

TEST(LazyListWindow, TheFocusFollowsTheRowsIdWhenRowsChange)
{
    ListWindow w(Rows::numbered(10'000));
    ASSERT_TRUE(w.list->focus_row("id-500"));
    w.window->frame();
    ASSERT_EQ(w.focused_row(), 500U);
    ASSERT_TRUE(w.shows("Row 0500"));
    const double at = w.window->find_text_bounds("Row 0500")->y0;

    // A row inserted above: the focus stays with the row, and so does its place on screen.
    w.rows.ids.insert(w.rows.ids.begin(), "id-new");
    w.rows.names.insert(w.rows.names.begin(), "A new row");
    w.list->rows_changed();
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 501U);
    EXPECT_EQ(w.list->focused_id(), "id-500");
    ASSERT_TRUE(w.shows("Row 0500"));
    EXPECT_NEAR(w.window->find_text_bounds("Row 0500")->y0, at, 1.0);
    EXPECT_EQ(list_node(w.window->accessibility_json())["items"], 10'001);

    // Rows removed below and above it: the same.
    w.rows.ids.erase(w.rows.ids.begin() + 600, w.rows.ids.begin() + 700);
    w.rows.names.erase(w.rows.names.begin() + 600, w.rows.names.begin() + 700);
    w.rows.ids.erase(w.rows.ids.begin(), w.rows.ids.begin() + 11);
    w.rows.names.erase(w.rows.names.begin(), w.rows.names.begin() + 11);
    w.list->rows_changed();
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 490U);
    EXPECT_EQ(w.list->focused_id(), "id-500");
    EXPECT_NEAR(w.window->find_text_bounds("Row 0500")->y0, at, 1.0);

    // The focused row removed: the row now in its place takes the focus.
    w.rows.ids.erase(w.rows.ids.begin() + 490);
    w.rows.names.erase(w.rows.names.begin() + 490);
    w.list->rows_changed();
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 490U);
    EXPECT_EQ(w.list->focused_id(), "id-501");

    // The list replaced by other rows that hold the same id elsewhere: the focus goes with it.
    Rows other = Rows::numbered(3'000);
    std::ranges::reverse(other.ids);
    std::ranges::reverse(other.names);
    w.rows = std::move(other);
    w.list->set_rows(w.rows.list_rows());
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 3'000U - 1 - 501);
    EXPECT_EQ(w.list->focused_id(), "id-501");
    EXPECT_TRUE(w.shows("Row 0501"));
    EXPECT_EQ(list_node(w.window->accessibility_json())["items"], 3'000);

    // Replaced by rows without it: the row in its place; then by no rows at all: no focus.
    w.rows = Rows::numbered(100, 20'000);
    w.list->set_rows(w.rows.list_rows());
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 99U);
    EXPECT_EQ(w.list->focused_id(), "id-20099");
    w.rows = Rows{};
    w.list->set_rows(w.rows.list_rows());
    w.window->frame();
    EXPECT_EQ(w.window->focused(), nullptr);
    EXPECT_EQ(w.list->built_count(), 0U);
    EXPECT_EQ(list_node(w.window->accessibility_json())["items"], 0);
}

TEST(LazyListWindow, RowsAppendedAsTheyArrive)
{
    ListWindow w(Rows{});
    EXPECT_EQ(w.list->built_count(), 0U);
    Rows first = Rows::numbered(30);
    w.rows.ids = first.ids;
    w.rows.names = first.names;
    w.list->rows_changed();
    w.window->frame();
    w.window->tab();
    w.key(Key::End);
    ASSERT_EQ(w.focused_row(), 29U);
    ASSERT_TRUE(w.shows("Row 0029"));
    const double at = w.window->find_text_bounds("Row 0029")->y0;

    Rows rest = Rows::numbered(10'000 - 30, 30);
    w.rows.ids.insert(w.rows.ids.end(), rest.ids.begin(), rest.ids.end());
    w.rows.names.insert(w.rows.names.end(), rest.names.begin(), rest.names.end());
    w.list->rows_changed();
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 29U);
    EXPECT_NEAR(w.window->find_text_bounds("Row 0029")->y0, at, 1.0);
    EXPECT_EQ(list_node(w.window->accessibility_json())["items"], 10'000);
    w.key(Key::End);
    EXPECT_EQ(w.focused_row(), 9'999U);
    EXPECT_TRUE(w.shows("Row 9999"));
}

TEST(LazyListWindow, AFocusedControlInsideARowStaysFocusedWhenItsRowChanges)
{
    Rows rows = Rows::numbered(1'000);
    rows.switches = true;
    ListWindow w(std::move(rows));
    w.window->tab();
    w.window->tab();
    ASSERT_EQ(w.list->focused_id(), "id-0");
    w.rows.names[0] = "Renamed";
    w.rows.ids.insert(w.rows.ids.begin(), "id-top");
    w.rows.names.insert(w.rows.names.begin(), "Top");
    w.list->rows_changed();
    w.window->frame();
    auto* band = dynamic_cast<BandRow*>(w.list->row_widget(1));
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->name(), "Renamed");
    EXPECT_TRUE(band->toggle()->is_focused()) << "the row's widget was reused: its switch keeps the focus";

    // Rows that cannot be reused: the row's new widget has no switch in focus, the row itself takes the focus.
    w.rows.reuse = false;
    w.list->set_rows(w.rows.list_rows());
    w.window->frame();
    EXPECT_EQ(w.focused_row(), 1U);

    // A page putting the keyboard user back after a rebuild: the switch of a row far from the view takes the focus,
    // and the row comes into view.
    const auto switch_of = [](Widget& row) -> Widget* {
        auto* band = dynamic_cast<BandRow*>(&row);
        return band != nullptr ? band->toggle() : nullptr;
    };
    ASSERT_TRUE(w.list->focus_row("id-700", switch_of));
    w.window->frame();
    auto* far = dynamic_cast<BandRow*>(w.list->row_widget(701));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(w.window->focused(), far->toggle());
    EXPECT_EQ(w.list->focused_id(), "id-700");
    EXPECT_TRUE(w.shows("Row 0700"));
    EXPECT_FALSE(w.list->focus_row("id-none", switch_of));
}

// ---- Rows of different heights, and a list without a scroll view --------------------------------------------------

TEST(LazyListWindow, RowsOfDifferentHeightsAreReachedAndShownWhole)
{
    Rows rows = Rows::numbered(10'000);
    rows.height = [](std::size_t i) { return i % 7 == 0 ? 120.0f : 40.0f; };
    ListWindow w(std::move(rows));
    w.window->tab();
    for (int page = 0; page < 12; ++page) {
        w.key(Key::PageDown);
        w.window->frame();  // the rows measured on the way: the list asks for this pass itself
        ASSERT_TRUE(w.focused_row());
        EXPECT_TRUE(w.shows(fmt::format("Row {:04}", *w.focused_row()))) << *w.focused_row();
    }
    w.key(Key::End);
    // The passes the list asks for while it measures the rows it scrolled over, as the window's loop runs them; a
    // list that never settles fails here.
    for (int pass = 0; pass < 16 && w.list->needs_animation_frame(); ++pass) {
        w.window->frame();
    }
    EXPECT_FALSE(w.list->needs_animation_frame());
    EXPECT_EQ(w.focused_row(), 9'999U);
    EXPECT_TRUE(w.shows("Row 9999"));
    const Rect last = w.list->row_rect(9'999);
    EXPECT_NEAR(last.height(), 40.0, 0.5);
    EXPECT_LE(last.y1, w.scroll->get_rect().y1);
}

// A row that grows in place (its widget shows more, the rows are not changed) moves the average the list expects of
// the rows it has not built above it: the focused row stays where it was on screen, under the pointer.
TEST(LazyListWindow, ARowGrowingInPlaceKeepsTheFocusedRowWhereItWas)
{
    ListWindow w(Rows::numbered(1'000));
    w.window->tab();
    w.key(Key::End);
    for (int pass = 0; pass < 16 && w.list->needs_animation_frame(); ++pass) {
        w.window->frame();
    }
    ASSERT_EQ(w.focused_row(), 999U);
    const double before = w.list->row_rect(999).y0;
    ASSERT_LT(before, w.scroll->get_rect().y1);

    auto* row = dynamic_cast<BandRow*>(w.list->row_widget(999));
    ASSERT_NE(row, nullptr);
    row->show("Row 0999", 999, 120.0f);
    w.window->frame();
    for (int pass = 0; pass < 16 && w.list->needs_animation_frame(); ++pass) {
        w.window->frame();
    }
    EXPECT_FALSE(w.list->needs_animation_frame());
    EXPECT_NEAR(w.list->row_rect(999).y0, before, 0.5);
    EXPECT_NEAR(w.list->row_rect(999).height(), 120.0, 0.5);
    EXPECT_EQ(w.focused_row(), 999U);
}

TEST(LazyList, WithoutAScrollViewTheWindowIsTheView)
{
    Rows rows = Rows::numbered(10'000);
    page_doc::Document doc;
    LazyList list("plain.list", rows.list_rows());
    HeadlessWindow w(list, doc, {400, 300});
    w.frame();
    EXPECT_LE(list.built_count(), 300 / 40 + 2 + 3 + 1);
    EXPECT_TRUE(w.find_text_bounds("Row 0000"));
    EXPECT_TRUE(w.find_text_bounds("Row 0006"));
    EXPECT_FALSE(w.find_text_bounds("Row 0020"));
}

// ---- The row heights ----------------------------------------------------------------------------------------------

TEST(RowHeights, TopsAndRowsAtAHeightMatchAPlainSum)
{
    std::mt19937 random(7);
    for (const std::size_t count : {1U, 2U, 7U, 64U, 1'000U, 200'000U}) {
        RowHeights heights;
        heights.reset(count);
        std::vector<std::optional<double>> plain(count);
        for (std::size_t step = 0; step < count * 2; ++step) {
            const std::size_t i = random() % count;
            const double h = static_cast<double>(random() % 90);
            heights.set(i, h);
            plain[i] = h;
        }
        const double estimate = 33.0;
        const double spacing = 4.0;
        double top = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_NEAR(heights.top(i, estimate, spacing), top, 1e-6) << count << " " << i;
            const double h = plain[i].value_or(estimate);
            ASSERT_EQ(heights.height(i, estimate), h);
            // Any height inside a row's slot lands on it (rows of no height are skipped over).
            if (h > 0.0) {
                ASSERT_EQ(heights.index_at(top + h / 2.0, estimate, spacing), i) << count << " " << i;
            }
            top += h + spacing;
        }
        EXPECT_NEAR(heights.total(estimate, spacing), top - spacing, 1e-6);
        EXPECT_EQ(heights.index_at(-5.0, estimate, spacing), 0U);
        EXPECT_EQ(heights.index_at(top + 100.0, estimate, spacing), count - 1);
    }
    RowHeights none;
    none.reset(3);
    EXPECT_FALSE(none.average());
    none.set(1, 10.0);
    none.set(2, 30.0);
    none.set(1, 20.0);
    EXPECT_EQ(none.average(), 25.0);
    EXPECT_EQ(none.top(3, 100.0, 0.0), 150.0);
    // Reset, the rows are measured no more.
    none.reset(2);
    EXPECT_FALSE(none.average());
    EXPECT_FALSE(none.measured(1));
    EXPECT_EQ(none.top(2, 100.0, 0.0), 200.0);
}

}  // namespace
}  // namespace vorn_ui
