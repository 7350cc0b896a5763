// The Notifications page in the real application window (headless) under a private home: the page lists the
// application of a fixture desktop entry, and switching Do Not Disturb on lands in the settings file.
#include "app/page_window_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace settings::panes::notifications {
namespace {

class NotificationsWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        const auto apps = home.path() / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / "org.example.Chat.desktop") << "[Desktop Entry]\nType=Application\nName=Chat\n";
        std::filesystem::create_directories(home.path() / "share");
    }

    void open_page() { PageWindowTest::open_page(Section::Notifications); }

    // Only the fixture's applications are seen. Set after the home, put back after the application is gone.
    page_workers::testing::ScopedEnvironment data_dirs{{{"XDG_DATA_DIRS", (home.path() / "share").string()}}};
};

TEST_F(NotificationsWindowTest, SwitchingDoNotDisturbOnLandsInTheSettingsFile)
{
    open_page();
    ASSERT_TRUE(frames_until([&] { return has_line("toggle Do Not Disturb = off"); }));
    EXPECT_FALSE(window->find_text_bounds(app::kPageNotAvailable).has_value());
    ASSERT_TRUE(frames_until([&] { return has_line("combo_box Mute Chat temporarily"); }));
    EXPECT_TRUE(window->find_text_bounds("Active").has_value());

    click_control("notifications.dnd");
    ASSERT_TRUE(frames_until([&] {
        const auto file = settings_file();
        return file.is_object() && file.contains("notifications") &&
               file["notifications"].value("do_not_disturb", false);
    })) << settings_file().dump();
    EXPECT_TRUE(has_line("toggle Do Not Disturb = on"));
    EXPECT_TRUE(frames_until([&] { return window->find_text_bounds("Silenced").has_value(); }));
    // The listed application got its rule with the save.
    EXPECT_TRUE(settings_file()["notifications"]["per_app"].contains("org.example.Chat"));
}

}  // namespace
}  // namespace settings::panes::notifications
