// The Apps & Files page in the real application window (headless) under a private home with two fixture browsers
// installed: the page offers both for web pages, and choosing the second, with no personal default stored before,
// lands in the settings file.
#include "app/page_window_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace settings::panes::personal_apps
