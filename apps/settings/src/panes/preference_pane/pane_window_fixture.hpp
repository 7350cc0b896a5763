#pragma once
// The fixture the page tests share: one page, built by the test over its fakes, alone in a headless window (no
// application around it). app::testing::PageWindowTest beside it opens a page in the application's window instead.
//
// show() puts the page in a window of the given size and runs a first frame; the helpers read the window as a user
// sees it (the drawn texts) and as a screen reader hears it (the accessibility tree), and click and focus its
// controls. TearDown() lets the window and the page go before any member of the test's own fixture (its fakes, its
// workers, its home) goes; a fixture that overrides TearDown() calls this one's. A helper with a page of its own that
// is no test fixture (several pages in one test) uses PaneWindow and calls close() itself.
//
//   class UsersPaneTest : public panes::testing::PaneWindowTest<UsersPane> {
//   protected:
//       void open() { show(std::make_unique<UsersPane>(machine->environment(run_here())), {1280, 1800}); }
//       std::shared_ptr<FakeMachine> machine = ...;
//   };
//
//   TEST_F(UsersPaneTest, ...)
//   {
//       open();
//       click_control("users.add");
//       EXPECT_TRUE(shows("Add a user"));
//   }

#include "page_doc/page_doc.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings::panes::testing {

// A page in a headless window of its own, with what a test reads and does in it.
template <class Page>
class PaneWindow {
public:
    PaneWindow() = default;
    PaneWindow(const PaneWindow&) = delete;
    PaneWindow& operator=(const PaneWindow&) = delete;
    PaneWindow(PaneWindow&&) = delete;
    PaneWindow& operator=(PaneWindow&&) = delete;
    ~PaneWindow() { close(); }

    // `page` in a window of `size`, in place of the page shown before (which goes first), after one frame.
    void show(std::unique_ptr<Page> page, vorn_ui::WindowSize size)
    {
        close();
        pane = std::move(page);
        window = std::make_unique<vorn_ui::HeadlessWindow>(*pane, doc, size);
        window->frame();
    }
    // The window goes, then the page.
    void close()
    {
        window.reset();
        pane.reset();
    }

    // The accessibility tree, a line a node ("<role> <label> = <value>").
    [[nodiscard]] std::vector<std::string> lines() const { return access_lines(window->accessibility_json()); }
    // Whether a line starts with `start`.
    [[nodiscard]] bool has_line(std::string_view start) const
    {
        return std::ranges::any_of(lines(), [&](const std::string& l) { return l.starts_with(start); });
    }
    // Whether the window draws `text` (in view or not).
    [[nodiscard]] bool shows(std::string_view text) const { return window->find_text_bounds(text).has_value(); }
    // The accessibility node of the control with this id, when there is one.
    [[nodiscard]] std::optional<nlohmann::ordered_json> node(std::string_view id) const
    {
        return node_with_id(window->accessibility_json(), id);
    }
    // Clicks the middle of the control with this id; a test failure, with the tree, when the window shows none.
    void click_control(std::string_view id)
    {
        ASSERT_TRUE(::settings::panes::testing::click_control(*window, id)) << id << "\n"
                                                                            << ::testing::PrintToString(lines());
    }
    // Clicks the middle of the drawn `text`.
    void click_text(std::string_view text)
    {
        const auto bounds = window->find_text_bounds(text);
        ASSERT_TRUE(bounds.has_value()) << text;
        window->click((bounds->x0 + bounds->x1) / 2, (bounds->y0 + bounds->y1) / 2);
    }
    // Clicks the field with this id and types `text` into it, as a user would, a frame after each.
    void type_into(std::string_view id, std::string_view text)
    {
        click_control(id);
        window->frame();
        window->type(text);
        window->frame();
    }
    // The label of the control with this id ("<none>" when the window shows no such control).
    [[nodiscard]] std::string label_of(std::string_view id) const
    {
        const auto found = node(id);
        return found ? found->value("label", std::string()) : std::string("<none>");
    }
    // Each of `expected` stands in a line of the tree; a failure names it and lists the tree.
    void expect_lines(std::initializer_list<std::string_view> expected) const
    {
        const auto all = lines();
        for (const std::string_view line : expected) {
            EXPECT_THAT(all, ::testing::Contains(::testing::HasSubstr(line))) << line << "\n"
                                                                              << ::testing::PrintToString(all);
        }
    }
    // Each of `texts` is drawn (with `shown` false: none of them is).
    void expect_shown(std::initializer_list<std::string_view> texts, bool shown = true) const
    {
        for (const std::string_view text : texts) {
            EXPECT_EQ(shows(text), shown) << text;
        }
    }
    // Gives the focus to the control with this id, as Tab would.
    void focus(std::string_view id) { ASSERT_TRUE(focus_control(*window, id)) << id; }
    // Runs frames until `done` holds (an answer that comes on another thread); whether it came to hold.
    bool frames_until(const std::function<bool()>& done)
    {
        return ::settings::panes::testing::frames_until(*window, done);
    }

    page_doc::Document doc;
    std::unique_ptr<Page> pane;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

// The same as a test fixture over `Base` (a fixture of fakes the test derives from, or ::testing::Test).
template <class Page, class Base = ::testing::Test>
class PaneWindowTest : public Base, public PaneWindow<Page> {
protected:
    using Base::Base;
    void TearDown() override
    {
        this->close();
        Base::TearDown();
    }
};

}  // namespace settings::panes::testing
