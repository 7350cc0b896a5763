// The Apps & Files page in the real application window (headless) under a private home with two fixture browsers
// installed: the page offers both for web pages, and choosing the second, with no personal default stored before,
// lands in the settings file. Its workspace button, pressed while the workspace's settings tool is not installed,
// says why below itself and its press is answered as failed.
#include "app/page_window_fixture.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"

#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace settings::panes::personal_apps {
namespace {

class PersonalAppsWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        const auto packages = home.path() / "data" / "vorn" / "packages";
        for (const auto& [id, name] :
             {std::pair{"org.example.atlas", "Atlas"}, std::pair{"org.example.beacon", "Beacon"}}) {
            std::filesystem::create_directories(packages / id);
            std::ofstream(packages / id / "manifest.json")
                << R"({"name": ")" << name << R"(", "entrypoint": {"gui": "bin/app"}, "kinds": ["mime:text/html"]})";
        }
        std::filesystem::create_directories(home.path() / "share");
    }

    void open_page() { PageWindowTest::open_page(Section::DefaultApps); }

    // No package of the machine is seen. Set after the home, put back after the application is gone.
    page_workers::testing::ScopedEnvironment data_dirs{{{"XDG_DATA_DIRS", (home.path() / "share").string()}}};
};

TEST_F(PersonalAppsWindowTest, ChoosingADefaultAppLandsInTheSettingsFile)
{
    open_page();
    ASSERT_TRUE(frames_until([&] { return has_line("combo_box Web pages = Atlas \u2014 org.example.atlas"); }))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(window->find_text_bounds(app::kPageNotAvailable).has_value());
    EXPECT_TRUE(window->find_text_bounds("Open current workspace app rules").has_value());

    ASSERT_TRUE(panes::testing::focus_control(*window, "personal-default.mime:text/html"));
    window->key(vorn_ui::Key::Space);
    window->key(vorn_ui::Key::Down);
    window->key(vorn_ui::Key::Enter);
    ASSERT_TRUE(frames_until([&] {
        const auto file = settings_file();
        return file.is_object() && file.contains("default_apps") &&
               file["default_apps"].value("mime:text/html", std::string()) == "org.example.beacon";
    })) << settings_file().dump();
    EXPECT_TRUE(has_line("combo_box Web pages = Beacon \u2014 org.example.beacon"));
    EXPECT_EQ(panes::testing::focused_id(*window), "personal-default.mime:text/html");
}

// The page with only a folder of the test's on PATH, where the workspace's settings tool is not installed at first.
class PersonalAppsButtonWindowTest : public PersonalAppsWindowTest {
protected:
    [[nodiscard]] std::optional<vorn_ui::Rect> bounds(std::string_view id) const
    {
        const auto node = control(id);
        if (!node) {
            return std::nullopt;
        }
        const auto& b = (*node)["bounds"];
        return vorn_ui::Rect::from_origin_size(b["x"].get<double>(), b["y"].get<double>(), b["width"].get<double>(),
                                               b["height"].get<double>());
    }

    test_buses::TempDir bin{"vorn_apps_bin"};
    page_workers::testing::ScopedEnvironment path{{{"PATH", bin.path().string()}}};
};

TEST_F(PersonalAppsButtonWindowTest, AToolThatCannotOpenIsSaidBelowTheButtonAndThePressFails)
{
    start_loop(/*pumped=*/true);
    open_page();
    ASSERT_TRUE(
        frames_until([&] { return has_line("combo_box Web pages") && bounds(kWorkspaceButtonId).has_value(); }));
    const vorn_ui::Rect button = *bounds(kWorkspaceButtonId);
    const std::string sentence = "Workspace app rules is not installed on this computer.";

    click_control(kWorkspaceButtonId);
    ASSERT_TRUE(frames_until([&] { return shows(sentence); })) << ::testing::PrintToString(lines());
    ASSERT_FALSE(loop->recent_completions().empty());
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed)
        << "never answered as done";
    EXPECT_EQ(loop->recent_completions().back().message, sentence);
    EXPECT_EQ(*bounds(kWorkspaceButtonId), button) << "the button did not move";
    EXPECT_TRUE(has_line("label " + sentence)) << "a screen reader hears it too";
    const auto note = window->find_text_bounds(sentence);
    ASSERT_TRUE(note.has_value());
    EXPECT_GE(note->y0, button.y1);
    EXPECT_LT(note->y0 - button.y1, 40.0) << "right below the button";

    // Once the tool is there, a press opens it and the sentence goes.
    test_buses::write_file(bin.path() / "vorn-workspace-settings", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin.path() / "vorn-workspace-settings", std::filesystem::perms::owner_all);
    const std::size_t before = loop->recent_completions().size();
    click_control(kWorkspaceButtonId);
    ASSERT_TRUE(frames_until([&] { return loop->recent_completions().size() > before && !shows(sentence); }));
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Completed);
}

}  // namespace
}  // namespace settings::panes::personal_apps
