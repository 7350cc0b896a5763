#pragma once
// The fixture the window tests share: one page in the real application window (headless) under a private home.
//
// The home (HOME and the XDG folders) is set through page_workers::testing::ScopedEnvironment for the test's life;
// open_page() creates the application with its window and selects the page's section; frames_until() runs frames
// until what the test waits for shows (pages read the machine on their workers). TearDown() lets the application
// and its workers go before any member of the test itself (a server, a variable it set) goes: a fixture subclass
// keeps what is its own (a server it starts in SetUp, fake tools, a page_workers::testing::ScopedEnvironment) as its
// own members. Variables that do not depend on such a member are passed to the constructor and are changed and put
// back with the home's. start_loop() adds the application loop's action side for tests that run a control's
// action as the loop does. A test of one page alone, built over its fakes without the application, uses
// panes::testing::PaneWindowTest (panes/preference_pane/pane_window_fixture.hpp) instead.
//
//   class AgentModelsWindowTest : public app::testing::PageWindowTest {
//   protected:
//       AgentModelsWindowTest() : PageWindowTest({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {}
//   };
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
#include "launch/launch.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/testing/environment.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/app.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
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
    // `environment`: variables the test changes beside the home, for its whole life.
    explicit PageWindowTest(std::initializer_list<page_workers::testing::ScopedEnvironment::Change> environment = {})
        : home(environment)
    {}

    void TearDown() override { close_page(); }

    // The application in a window of `size`, showing the page it opens with.
    void open_window(vorn_ui::WindowSize size = {1280, 900}, SettingsAppOptions options = {})
    {
        settings = SettingsApp::create(std::move(options));
        window = std::make_unique<vorn_ui::HeadlessWindow>(*settings, doc, size);
        window->frame();
    }
    // The application in a window of `size`, showing `section`.
    void open_page(Section section, vorn_ui::WindowSize size = {1280, 900}, SettingsAppOptions options = {})
    {
        open_window(size, std::move(options));
        settings->select_section(section);
    }
    // The same with the page opened as a user opens it: a click on its entry `title` in the sidebar.
    void click_into_page(std::string_view title, Section section, vorn_ui::WindowSize size = {1280, 900},
                         SettingsAppOptions options = {})
    {
        open_window(size, std::move(options));
        const auto entry = window->find_text_bounds(title);
        ASSERT_TRUE(entry) << title;
        window->click(entry->x0 + 2, (entry->y0 + entry->y1) / 2);
        ASSERT_EQ(settings->selected(), section);
    }
    // The application loop's action side, with the sections' actions registered: a test runs a control's action
    // with loop->run_control_invocations() and loop->poll_operations(). `pumped`: frames_until() runs both after
    // every frame, as the application's loop does.
    void start_loop(bool pumped = false)
    {
        loop = std::make_unique<vorn_ui::app::App>("so.vorn.settings");
        launch::register_actions(*loop);
        pump_loop = pumped;
    }

    // The window and the application go, and their workers are joined.
    void close_page()
    {
        loop.reset();
        window.reset();
        settings.reset();
        page_workers::join_all();
    }

    // Runs frames until `done` holds; whether it came to hold.
    bool frames_until(const std::function<bool()>& done)
    {
        if (!pump_loop || !loop) {
            return panes::testing::frames_until(*window, done);
        }
        return panes::testing::frames_until(*window, [&] {
            const auto now = std::chrono::steady_clock::now() + loop_time_ahead;
            (void)loop->run_control_invocations(window->root(), doc, now);
            (void)loop->poll_operations(window->root(), now);
            return done();
        });
    }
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
    std::unique_ptr<vorn_ui::app::App> loop;
    bool pump_loop = false;
    // How far ahead of the machine's clock the pumped loop's own clock runs: a test moves the loop past its limits
    // (what it cancels, and when) without waiting for them.
    std::chrono::milliseconds loop_time_ahead{0};
};

}  // namespace settings::app::testing
