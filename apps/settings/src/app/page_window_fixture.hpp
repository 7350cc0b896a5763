#pragma once
// The fixture the window tests share: one page in the real application window (headless) under a private home.
//
// The home (HOME and the XDG folders) is set through page_workers::testing::ScopedEnvironment for the test's life;
// open_page() creates the application with its window and selects the page's section; frames_until() runs frames
// until what the test waits for shows (pages read the machine on their workers). TearDown() lets the application
// and its workers go before any member of the test itself (a server, a variable it set) goes.
//
//   class NotificationsWindowTest : public app::testing::PageWindowTest {};
//
//   TEST_F(NotificationsWindowTest, ...)
//   {
//       open_page(Section::Notifications);
//       ASSERT_TRUE(frames_until([&] { return has_line("toggle Do Not Disturb = off"); }));
//       click_control("notifications.dnd");
//   }

#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings::app::testing {

class PageWindowTest : public ::testing::Test {
protected:
    void TearDown() override { close_page(); }

    // The application in a window of `size`, showing `section`.
    void open_page(Section section, vorn_ui::WindowSize size = {1280, 900}, SettingsAppOptions options = {})
    {
        settings = SettingsApp::create(std::move(options));
        window = std::make_unique<vorn_ui::HeadlessWindow>(*settings, doc, size);
        window->frame();
        settings->select_section(section);
    }
    // The same with the page opened as a user opens it: a click on its entry `title` in the sidebar.
    void click_into_page(std::string_view title, Section section, vorn_ui::WindowSize size = {1280, 900},
                         SettingsAppOptions options = {})
    {
        settings = SettingsApp::create(std::move(options));
        window = std::make_unique<vorn_ui::HeadlessWindow>(*settings, doc, size);
        window->frame();
        const auto entry = window->find_text_bounds(title);
        ASSERT_TRUE(entry) << title;
        window->click(entry->x0 + 2, (entry->y0 + entry->y1) / 2);
        ASSERT_EQ(settings->selected(), section);
    }
    // The window and the application go, and their workers are joined.
    void close_page()
    {
        window.reset();
        settings.reset();
        page_workers::join_all();
    }

    // Runs frames until `done` holds; whether it came to hold.
    bool frames_until(const std::function<bool()>& done) { return panes::testing::frames_until(*window, done); }
    // The accessibility tree, a line a node ("<role> <label> = <value>").
    [[nodiscard]] std::vector<std::string> lines() const
    {
        return panes::testing::access_lines(window->accessibility_json());
    }
    // Whether a line starts with `start`.
    [[nodiscard]] bool has_line(std::string_view start) const
    {
        return std::ranges::any_of(lines(), [&](const std::string& l) { return l.starts_with(start); });
    }
    // Whether a line holds `text` anywhere.
    [[nodiscard]] bool has_line_with(std::string_view text) const
    {
        return std::ranges::any_of(lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Whether the window draws `text`.
    [[nodiscard]] bool shows(std::string_view text) const { return window->find_text_bounds(text).has_value(); }
    // The accessibility node of the control with this id, when it shows.
    [[nodiscard]] std::optional<nlohmann::ordered_json> control(std::string_view id) const
    {
        return panes::testing::node_with_id(window->accessibility_json(), id);
    }
    void click_control(std::string_view id) { ASSERT_TRUE(panes::testing::click_control(*window, id)) << id; }
    // The settings file of the private home as it is now (a discarded value when it does not parse).
    [[nodiscard]] nlohmann::json settings_file() const
    {
        std::ifstream in(home.path() / "config" / "vorn" / "settings.json");
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str(), nullptr, false);
    }

    PrivateHome home;
    page_doc::Document doc;
    std::unique_ptr<SettingsApp> settings;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

}  // namespace settings::app::testing
