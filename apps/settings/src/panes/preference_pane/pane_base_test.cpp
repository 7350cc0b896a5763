// What of the user's place a new build of a page's view keeps: in a list that builds only the rows in view, the focus
// on the same control of the same row, wherever that row is and whether or not it was built yet; an open drop-down
// list with the row it highlights, so that Enter after the rebuild chooses what the user moved to; and a press held
// across the new build, which is still a click.
#include "panes/preference_pane/pane_base.hpp"

#include "actions/catalogue/bindings.hpp"

#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace settings::panes::preference_pane {
namespace {

class RowsPane final : public PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::preference_pane::RowsPane", "RowsPane")

    RowsPane() : PreferencePane({"rows", "Rows", "Rows of switches"})
    {
        for (int i = 0; i < 1'000; ++i) {
            names.push_back(fmt::format("row-{:04}", i));
        }
    }

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override { refresh_view(doc, ctx); }

    std::string key = "first";
    std::vector<std::string> names;
    // A switch whose change is an action's invocation, which the loop takes from the page.
    static constexpr std::string_view bound_id = "rows.automatic";

private:
    [[nodiscard]] std::string structure_key() const override { return key; }
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override
    {
        vorn_ui::ListRows rows{
            .count = [this] { return names.size(); },
            .id = [this](std::size_t i) { return names[i]; },
            .make =
                [this](std::size_t i) {
                    const std::string id = names[i] + ".switch";
                    return vorn_ui::Row()
                        .with_spacing(12.0f)
                        .with_height(48.0f)
                        .push(vorn_ui::Text(names[i]))
                        .push(vorn_ui::Toggle(id, id).with_id(id).with_label(names[i]))
                        .boxed();
                },
            .update = {},
            .text = [this](std::size_t i) { return names[i]; },
            .index_of = {},
        };
        return vorn_ui::Column()
            .with_spacing(8.0f)
            .push(vorn_ui::Text("Switches"))
            .push(vorn_ui::Toggle(std::string(bound_id), std::string(bound_id))
                      .with_id(std::string(bound_id))
                      .with_label("Set time automatically")
                      .on_action(actions::catalogue::time_date_bindings().toggle("automatic-time")))
            .push(vorn_ui::Button("rows.add", "Add a row", "rows.add"))
            .push(vorn_ui::LazyList("rows.list", std::move(rows)).with_row_height(48.0f))
            .boxed();
    }
};

struct RowsWindow {
    RowsWindow()
    {
        auto made = std::make_unique<RowsPane>();
        pane = made.get();
        root = std::make_unique<vorn_ui::Scrollable>(vorn_ui::Scrollable::with_child(std::move(made)));
        window = std::make_unique<vorn_ui::HeadlessWindow>(*root, doc, vorn_ui::WindowSize{640, 480});
        window->frame();
        window->frame();
    }

    [[nodiscard]] std::string focused_id() const
    {
        const vorn_ui::Widget* focused = window->focused();
        return focused != nullptr ? std::string(control_id(*focused).value_or("")) : std::string();
    }
    // Where the control with this id is (a zero rectangle when the view has none).
    [[nodiscard]] vorn_ui::Rect rect_of(std::string_view id) const
    {
        vorn_ui::Rect found{};
        const auto walk = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
            if (control_id(widget) == id) {
                found = widget.get_rect();
            }
            for (const vorn_ui::Widget* child : widget.children()) {
                self(self, *child);
            }
        };
        walk(walk, *pane);
        return found;
    }
    // Whether the control with this id is checked, as assistive tools read it (none when the view has no such control).
    [[nodiscard]] std::optional<bool> checked(std::string_view id) const
    {
        std::optional<bool> found;
        const auto walk = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
            if (control_id(widget) == id) {
                if (const auto node = widget.accessibility()) {
                    found = node->checked;
                }
            }
            for (const vorn_ui::Widget* child : widget.children()) {
                self(self, *child);
            }
        };
        walk(walk, *pane);
        return found;
    }
    // Whether the text is drawn inside the window.
    [[nodiscard]] bool shows(std::string_view text) const
    {
        const auto bounds = window->find_text_bounds(text);
        return bounds && bounds->y0 >= 0.0 && bounds->y1 <= 480.0;
    }

    page_doc::Document doc;
    RowsPane* pane = nullptr;
    std::unique_ptr<vorn_ui::Widget> root;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

TEST(PaneWithALazyList, ANewBuildGivesTheFocusBackToTheSameControlOfTheSameRow)
{
    RowsWindow w;
    // The keyboard user goes to the list, to its last row and into that row's switch.
    for (int i = 0; i < 8 && dynamic_cast<vorn_ui::ListItem*>(w.window->focused()) == nullptr; ++i) {
        w.window->tab();
    }
    ASSERT_NE(dynamic_cast<vorn_ui::ListItem*>(w.window->focused()), nullptr);
    w.window->key(vorn_ui::Key::End);
    w.window->tab();
    ASSERT_EQ(w.focused_id(), "row-0999.switch");
    ASSERT_TRUE(w.shows("row-0999"));
    const std::uint64_t builds = w.pane->view_builds();

    // The rows change (one more at the top) and the view is built anew.
    w.pane->names.insert(w.pane->names.begin(), "row-new");
    w.pane->key = "second";
    w.window->frame();
    w.window->frame();
    EXPECT_GT(w.pane->view_builds(), builds);
    EXPECT_EQ(w.focused_id(), "row-0999.switch");
    EXPECT_TRUE(w.shows("row-0999"));
    w.window->key(vorn_ui::Key::Space);
    EXPECT_TRUE(page_doc::doc_bool(w.doc, "row-0999.switch").value_or(false)) << "the switch in focus is the live one";
}

// A page of one drop-down whose value lives in the document only: a list built anew has no value until the view
// syncs with the document, after the rebuild has opened it again.
class ChoicePane final : public PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::preference_pane::ChoicePane", "ChoicePane")

    ChoicePane() : PreferencePane({"choice", "Choice", "One drop-down"}) {}

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override { refresh_view(doc, ctx); }

    static constexpr std::string_view id = "choice.language";
    std::string key = "first";
    std::vector<std::string> choices{"English", "Georgian", "German", "Greek", "Macedonian"};

private:
    [[nodiscard]] std::string structure_key() const override { return key; }
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override
    {
        return vorn_ui::Column()
            .with_spacing(8.0f)
            .push(vorn_ui::Text("Language"))
            .push(vorn_ui::Dropdown(std::string(id), choices).with_key(std::string(id)).with_label("Language"))
            .boxed();
    }
};

TEST(PaneWithADropDown, AnOpenListKeepsItsHighlightedRowAcrossARebuild)
{
    using namespace std::chrono_literals;
    struct Case {
        std::string_view name;
        std::vector<vorn_ui::Key> before;  // keys in the open list before the rebuild
        std::u32string typed;  // then letters typed, within a second of each other
        std::u32string typed_after;  // letters typed after the rebuild, still within that second
        std::vector<std::string> rebuilt;  // the choices of the new build (empty: the same)
        std::optional<std::size_t> highlighted;  // in the rebuilt list
        std::string chosen;  // by Enter
    };
    const std::vector<Case> cases{
        {"nothing moved: the current choice", {}, U"", U"", {}, 0, "English"},
        {"Down, then the rebuild, then Enter", {vorn_ui::Key::Down}, U"", U"", {}, 1, "Georgian"},
        {"End, then the rebuild, then Enter", {vorn_ui::Key::End}, U"", U"", {}, 4, "Macedonian"},
        {"End and Up", {vorn_ui::Key::End, vorn_ui::Key::Up}, U"", U"", {}, 3, "Greek"},
        {"the letters typed add up across the rebuild", {}, U"g", U"r", {}, 3, "Greek"},
        {"a row still offered at another place",
         {vorn_ui::Key::Down, vorn_ui::Key::Down},
         U"",
         U"",
         {"Albanian", "English", "Georgian", "German"},
         3,
         "German"},
        {"the row moved to is gone: Enter chooses nothing",
         {vorn_ui::Key::End},
         U"",
         U"",
         {"English", "Georgian", "German"},
         std::nullopt,
         "English"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_doc::Document doc;
        doc.put_str(ChoicePane::id, "English");
        auto made = std::make_unique<ChoicePane>();
        ChoicePane& pane = *made;
        vorn_ui::HeadlessWindow window(*made, doc, vorn_ui::WindowSize{480, 480});
        window.frame();
        window.frame();
        const auto list = [&] { return dynamic_cast<vorn_ui::Dropdown*>(window.focused()); };
        window.tab();
        ASSERT_NE(list(), nullptr);
        window.key(vorn_ui::Key::Space);
        ASSERT_TRUE(list()->is_open());
        for (const vorn_ui::Key key : c.before) {
            window.key(key);
        }
        const vorn_ui::Instant start = std::chrono::steady_clock::now();
        auto at = start;
        for (const char32_t letter : c.typed) {
            (void)window.driver().dispatch(vorn_ui::KeyDown{vorn_ui::Key::Character, letter, {}, false}, at += 100ms);
        }
        const std::uint64_t builds = pane.view_builds();
        pane.key = "second";
        if (!c.rebuilt.empty()) {
            pane.choices = c.rebuilt;
        }
        window.frame();
        ASSERT_GT(pane.view_builds(), builds);
        ASSERT_NE(list(), nullptr) << "the focus is on the new list";
        ASSERT_TRUE(list()->is_open());
        for (const char32_t letter : c.typed_after) {
            (void)window.driver().dispatch(vorn_ui::KeyDown{vorn_ui::Key::Character, letter, {}, false}, at += 100ms);
        }
        EXPECT_EQ(list()->highlighted(), c.highlighted);
        window.key(vorn_ui::Key::Enter);
        window.frame();
        EXPECT_FALSE(list()->is_open());
        EXPECT_EQ(page_doc::doc_text(doc, ChoicePane::id), c.chosen);
    }
}

// What the page shows changes between a press and its release (a reading came in, say) and the view is built anew:
// the release on the same control is still a click, on a card's button as on a switch in a row of the list; a release
// elsewhere is none.
TEST(PaneBuiltAnew, APressHeldAcrossANewBuildIsStillAClick)
{
    for (const std::string_view id : {"rows.add", "row-0000.switch"}) {
        for (const bool let_go_inside : {true, false}) {
            SCOPED_TRACE(::testing::Message() << id << (let_go_inside ? ", let go on it" : ", let go elsewhere"));
            RowsWindow w;
            const vorn_ui::Rect control = w.rect_of(id);
            ASSERT_GT(control.area(), 0.0);
            const double x = (control.x0 + control.x1) / 2.0;
            const double y = (control.y0 + control.y1) / 2.0;
            w.window->move(x, y);
            w.window->press(x, y);
            const std::uint64_t builds = w.pane->view_builds();
            w.pane->key = "second";
            w.window->frame();
            ASSERT_GT(w.pane->view_builds(), builds);
            EXPECT_EQ(w.focused_id(), id);
            w.window->release(x, let_go_inside ? y : 470.0);
            w.window->frame();
            EXPECT_EQ(page_doc::doc_bool(w.doc, id).value_or(false), let_go_inside);
        }
    }
}

// A click that lands in the pass whose sync builds the view anew (a reading came in meanwhile) is not lost: what the
// control took is written into the document before its view goes, the new control shows it, and a control's action
// invocation is still handed to the loop after the pass.
TEST(PaneBuiltAnew, AClickInThePassThatBuildsTheViewAnewIsKept)
{
    for (const std::string_view id :
         {std::string_view("row-0000.switch"), std::string_view("row-0003.switch"), RowsPane::bound_id}) {
        SCOPED_TRACE(id);
        RowsWindow w;
        const vorn_ui::Rect control = w.rect_of(id);
        ASSERT_GT(control.area(), 0.0);
        const std::uint64_t builds = w.pane->view_builds();
        // As the window's loop runs a pass: the events first, then one frame, which here also finds a new view key.
        const double scale = w.window->scale_factor();
        const vorn_ui::Point at{(control.x0 + control.x1) / 2.0 * scale, (control.y0 + control.y1) / 2.0 * scale};
        (void)w.window->driver().dispatch(vorn_ui::PointerMove{at, {}});
        (void)w.window->driver().dispatch(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, true, 1, {}});
        (void)w.window->driver().dispatch(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, false, 1, {}});
        w.pane->key = "second";
        w.window->frame();
        ASSERT_GT(w.pane->view_builds(), builds);
        EXPECT_EQ(page_doc::doc_bool(w.doc, id), true) << "the click is in the document";
        w.window->frame();
        EXPECT_EQ(w.checked(id), true) << "the new switch shows it";
        if (id == RowsPane::bound_id) {
            const std::optional<vorn_ui::ControlInvocation> change = w.root->take_control_invocation();
            ASSERT_TRUE(change.has_value()) << "the change made with the switch of the old view";
            EXPECT_EQ(change->arguments.json(), nlohmann::ordered_json({{"value", true}}));
        }
        EXPECT_EQ(w.root->take_control_invocation(), std::nullopt);
    }
}

}  // namespace
}  // namespace settings::panes::preference_pane
