// A change made with the pointer is taken in the pass of the window's loop that received the click: the page shows
// it at once (nothing beside the switch contradicts it) and its save starts without any further event.
#include "app/looped_window.hpp"
#include "app/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace settings::app {
namespace {

using namespace std::chrono_literals;

nlohmann::json settings_file_of(const testing::PrivateHome& home)
{
    std::ifstream in(home.path() / "config" / "vorn" / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

std::optional<bool> stored_flag(const testing::PrivateHome& home, const std::string& section, const std::string& member)
{
    const nlohmann::json file = settings_file_of(home);
    if (!file.is_object() || !file.contains(section) || !file[section].is_object() || !file[section].contains(member) ||
        !file[section][member].is_boolean()) {
        return std::nullopt;
    }
    return file[section][member].get<bool>();
}

TEST(AClick, OnASwitchLandsInTheSettingsFileWithNoFurtherEvent)
{
    struct Case {
        Section section;
        std::string_view control;
        std::string file_section;
        std::string member;
    };
    const Case cases[] = {
        {Section::Notifications, "notifications.dnd", "notifications", "do_not_disturb"},
        {Section::KeyboardShortcuts, "settings.shortcuts.vim_mode", "desktop_controls", "vim_navigation"},
        {Section::MouseKeyboard, "settings.text.check_spelling", "text_assistance", "check_spelling"},
        {Section::MouseKeyboard, "settings.text.auto_correct", "text_assistance", "auto_correct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const testing::PrivateHome home;
        testing::LoopedWindow looped({1280, 1400});
        looped.open(c.section);
        ASSERT_TRUE(looped.on_wakes_until([&] { return looped.node(c.control).has_value(); }));
        const auto before = looped.node(c.control);
        const bool was_on = before->value("value", std::string()) == "on";

        looped.click(*before);
        // The pass of the release shows the change, and what the page says of it.
        EXPECT_EQ(looped.node(c.control)->value("value", std::string()), was_on ? "off" : "on");
        if (c.section == Section::Notifications) {
            EXPECT_TRUE(looped.window().find_text_bounds("Silenced").has_value())
                << "the delivery badge says what the switch shows";
        }
        // The save was started in that pass: it lands while the loop runs no pass at all.
        EXPECT_TRUE(testing::holds_within(20s, [&] { return stored_flag(home, c.file_section, c.member) == !was_on; }))
            << settings_file_of(home).dump();
    }
}

}  // namespace
}  // namespace settings::app
