// The Notifications page in the real application window (headless) under a private home: the page lists the
// applications of fixture desktop entries, every one of them, and switching Do Not Disturb on or an application's
// rule lands in the settings file.
#include "app/page_window_fixture.hpp"

#include <fmt/format.h>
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

// 301 desktop entries: every one is a row of the list that assistive tools count, the last by name ("Zoom") is
// reached with End, and its rule is edited and saved. Only the cards shown have keys in the document.
TEST_F(NotificationsWindowTest, EveryApplicationIsListedAndTheLastByNameIsEdited)
{
    const auto apps = home.path() / "data" / "applications";
    for (int i = 0; i < 299; ++i) {
        std::ofstream(apps / fmt::format("org.example.App{:03}.desktop", i))
            << fmt::format("[Desktop Entry]\nType=Application\nName=App {:03}\n", i);
    }
    std::ofstream(apps / "us.zoom.Zoom.desktop") << "[Desktop Entry]\nType=Application\nName=Zoom\n";
    open_page();
    ASSERT_TRUE(frames_until([&] {
        const auto list = control("notifications.apps");
        return list && (*list)["items"] == 301;
    })) << (control("notifications.apps") ? control("notifications.apps")->dump() : "no list");

    for (int i = 0; i < 200 && dynamic_cast<vorn_ui::ListItem*>(window->focused()) == nullptr; ++i) {
        window->tab();
    }
    ASSERT_NE(dynamic_cast<vorn_ui::ListItem*>(window->focused()), nullptr) << "Tab reaches the applications";
    window->key(vorn_ui::Key::End);
    ASSERT_TRUE(frames_until([&] { return has_line("combo_box Mute Zoom temporarily"); }));
    EXPECT_EQ(dynamic_cast<vorn_ui::ListItem*>(window->focused())->id(), "us.zoom.Zoom");

    click_control("notifications.app.us.zoom.Zoom.banners");
    ASSERT_TRUE(frames_until([&] {
        const auto file = settings_file();
        return file.is_object() && file.contains("notifications") &&
               file["notifications"]["per_app"].contains("us.zoom.Zoom") &&
               file["notifications"]["per_app"]["us.zoom.Zoom"].value("banners", true) == false;
    })) << settings_file().dump();
    EXPECT_TRUE(has_line("toggle Allow banners = off"));
    EXPECT_LT(doc.keys_starting_with("notifications.app.").size(), 13U * 40U) << "keys of cards never shown";
}

}  // namespace
}  // namespace settings::panes::notifications
