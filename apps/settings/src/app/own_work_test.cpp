// Work a page does of its own, in the application window: a change saved to the settings file while an earlier save
// of the same page still waits for the file's lock waits in the page, shows what the user chose all the while, and is
// saved once the earlier one has ended, whether the user stays, leaves the page (which is kept off screen until then)
// or leaves and comes back to that very page.
#include "app/page_window_fixture.hpp"

#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/pane_base.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/testing/lock_waiters.hpp"
#include "setting_tables/mouse_keyboard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace settings::app {
namespace {

struct SaveBehindASave {
    std::string name;
    std::string title;  // the page's row in the sidebar
    Section section;
    std::string first;   // the switch changed first, whose save waits for the lock
    std::string second;  // the switch changed while that save waits
    std::string first_stored;  // where the settings file keeps them
    std::string second_stored;
    bool leaves = false;   // the user opens About while the second change waits
    bool returns = false;  // and comes back once both were saved
};

void PrintTo(const SaveBehindASave& c, std::ostream* out) { *out << c.name; }

class SaveBehindASaveTest : public testing::PageWindowTest, public ::testing::WithParamInterface<SaveBehindASave> {
protected:
    [[nodiscard]] std::optional<bool> shown(const std::string& id) const
    {
        const auto node = control(id);
        if (!node || !node->contains("value")) {
            return std::nullopt;
        }
        return (*node)["value"] == "on";
    }
    void flip(const std::string& id) { click_control(id); }
    [[nodiscard]] std::optional<bool> stored(const std::string& pointer) const
    {
        const nlohmann::json file = settings_file();
        const nlohmann::json::json_pointer at(pointer);
        if (!file.is_object() || !file.contains(at) || !file.at(at).is_boolean()) {
            return std::nullopt;
        }
        return file.at(at).get<bool>();
    }
};

TEST_P(SaveBehindASaveTest, TheChangeWaitingBehindASaveIsSavedOnceThatSaveHasEnded)
{
    const SaveBehindASave& c = GetParam();
    const std::filesystem::path file = home.path() / "config" / "vorn" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    // Another program holds the settings file's lock.
    auto acquired = safe_write::FileLock::acquire_for(file);
    ASSERT_TRUE(acquired) << acquired.error();
    std::optional<safe_write::FileLock> other_writer(std::move(*acquired));

    click_into_page(c.title, c.section, {1280, 2400});
    start_loop(true);  // the switches' actions are taken as the window's loop takes them
    ASSERT_TRUE(frames_until([&] { return shown(c.first) && shown(c.second); })) << ::testing::PrintToString(lines());
    const bool first = !*shown(c.first);
    const bool second = !*shown(c.second);
    ASSERT_NO_FATAL_FAILURE(flip(c.first));
    ASSERT_TRUE(safe_write::testing::wait_for_lock_waiters(file, 1)) << "the first save waits for the lock";
    ASSERT_NO_FATAL_FAILURE(flip(c.second));
    ASSERT_TRUE(frames_until([&] {
        return shown(c.first) == first && shown(c.second) == second &&
               has_line_with(panes::preference_pane::PreferencePane::waiting_note_text);
    })) << "both switches show what the user chose, and the second says that it waits: "
        << ::testing::PrintToString(lines());
    const vorn_ui::Widget* page = settings->shell()->content();

    if (c.leaves) {
        (void)settings->section_requests().publish(Section::About);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::About; }));
        EXPECT_TRUE(settings->keeps_page(c.section)) << "its change still waits";
    }
    other_writer.reset();
    ASSERT_TRUE(frames_until([&] { return stored(c.first_stored) == first && stored(c.second_stored) == second; }))
        << settings_file().dump();
    if (c.leaves) {
        EXPECT_EQ(settings->selected(), Section::About);
        ASSERT_TRUE(frames_until([&] { return !settings->keeps_page(c.section); })) << "let go once both were saved";
    }
    if (c.returns) {
        (void)settings->section_requests().publish(c.section);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == c.section; }));
    }
    if (!c.leaves || c.returns) {
        EXPECT_TRUE(frames_until([&] {
            return shown(c.first) == first && shown(c.second) == second &&
                   !has_line_with(panes::preference_pane::PreferencePane::waiting_note_text);
        })) << ::testing::PrintToString(lines());
    }
    if (!c.leaves) {
        EXPECT_EQ(settings->shell()->content(), page);
    }
}

std::vector<SaveBehindASave> save_behind_a_save_cases()
{
    const std::vector<SaveBehindASave> pages = {
        {.name = "Accessibility",
         .title = "Accessibility",
         .section = Section::Accessibility,
         .first = "a11y.sticky_keys",
         .second = "a11y.slow_keys",
         .first_stored = "/accessibility/sticky_keys",
         .second_stored = "/accessibility/slow_keys"},
        {.name = "Notifications",
         .title = "Notifications",
         .section = Section::Notifications,
         .first = "notifications.dnd",
         .second = "notifications.sounds",
         .first_stored = "/notifications/do_not_disturb",
         .second_stored = "/notifications/play_sounds"},
        {.name = "MouseKeyboard",
         .title = "Mouse & Keyboard",
         .section = Section::MouseKeyboard,
         .first = "settings." + std::string(setting_tables::mouse_keyboard::check_spelling_key),
         .second = "settings." + std::string(setting_tables::mouse_keyboard::auto_correct_key),
         .first_stored = "/text_assistance/check_spelling",
         .second_stored = "/text_assistance/auto_correct"},
    };
    std::vector<SaveBehindASave> cases;
    for (const SaveBehindASave& page : pages) {
        for (const auto& [how, leaves, returns] : {std::tuple{"Stays", false, false}, std::tuple{"Leaves", true, false},
                                                   std::tuple{"LeavesAndComesBack", true, true}}) {
            SaveBehindASave c = page;
            c.name += std::string(how);
            c.leaves = leaves;
            c.returns = returns;
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SettingsFilePages, SaveBehindASaveTest, ::testing::ValuesIn(save_behind_a_save_cases()),
                         [](const ::testing::TestParamInfo<SaveBehindASave>& info) { return info.param.name; });

}  // namespace
}  // namespace settings::app
