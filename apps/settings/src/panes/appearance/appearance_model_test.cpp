#include "panes/appearance/appearance_model.hpp"

#include "actions/set_setting.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "panes/preference_pane/testing.hpp"
#include "prefs/follow_waits.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/window_appearance.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace settings::panes::appearance {
namespace {

using page_doc::doc_text;

// A set-setting action from automation, as the toolkit applies it to the page document.
void automation_sets(page_doc::Document& doc, std::string_view key, std::string_view text)
{
    ASSERT_TRUE(actions::apply_settings_action(actions::string_pair(key, text), doc));
}

// The model with its saves made at once, on the test's thread.
AppearanceModel load_model() { return AppearanceModel::load(page_workers::testing::run_at_once()); }

nlohmann::json stored_appearance(const testing::TempConfig& home)
{
    return nlohmann::json::parse(home.read_settings()).at("appearance");
}

TEST(AppearanceModel, ThemeChangedByTheControlAndByAutomationIsSavedAndMirrored)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, theme_key), "Dark");
    EXPECT_EQ(doc_text(doc, "appearance.theme.edit"), "Dark");
    EXPECT_EQ(doc_text(doc, text_size_key), "Default");
    EXPECT_EQ(doc_text(doc, ui_scale_key), "100%");

    // The dropdown writes the edit key; the page sends the setting change and saves.
    doc.put_str("appearance.theme.edit", "Nord");
    const AppearanceSync by_control = model.sync(doc);
    EXPECT_TRUE(by_control.changed);
    EXPECT_FALSE(by_control.scale_changed);
    EXPECT_EQ(model.prefs().theme, "Nord");
    EXPECT_EQ(doc_text(doc, theme_key), "Nord");
    ASSERT_TRUE(model.host().last_action());
    EXPECT_EQ(model.host().last_action()->payload,
              R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Nord"}}})");
    EXPECT_EQ(stored_appearance(home).at("theme"), "Nord");
    EXPECT_EQ(window_theme(model.prefs()).name, "Nord");

    // Automation writes the setting key; the control follows and the file is saved.
    automation_sets(doc, theme_key, "Light");
    EXPECT_TRUE(model.sync(doc).changed);
    EXPECT_EQ(doc_text(doc, "appearance.theme.edit"), "Light");
    EXPECT_EQ(stored_appearance(home).at("theme"), "Light");

    // Nothing changed: nothing is saved.
    const auto identity = home.settings_identity();
    EXPECT_FALSE(model.sync(doc).changed);
    EXPECT_EQ(home.settings_identity(), identity);
}

TEST(AppearanceModel, TextsThatAreNoNameOrLabelAreNotTakenAndNeverRewriteTheFile)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    model.sync(doc);
    doc.put_str("appearance.theme.edit", "Gruvbox");
    model.sync(doc);
    const auto identity = home.settings_identity();
    ASSERT_TRUE(identity);

    const struct {
        std::string_view key;
        std::string_view text;
        std::string_view in_force;
    } cases[] = {
        {theme_key, "Solarized Dark", "Gruvbox"},
        {theme_key, "nord", "Gruvbox"},
        {text_size_key, "Huge", "Default"},
        {ui_scale_key, "200%", "100%"},
    };
    for (const auto& c : cases) {
        automation_sets(doc, c.key, c.text);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(model.sync(doc).changed) << c.text;
        }
        EXPECT_EQ(doc_text(doc, c.key), c.in_force) << c.text;
        EXPECT_EQ(doc_text(doc, preference_pane::edit_key(c.key)), c.in_force) << c.text;
    }
    EXPECT_EQ(model.prefs().theme, "Gruvbox");
    EXPECT_EQ(home.settings_identity(), identity);
}

TEST(AppearanceModel, StoredUnknownValuesLoadAsShownDefaultsAndAreNotRewritten)
{
    testing::TempConfig home;
    const std::string stored = R"({
  "appearance": {
    "theme": "Midnight Aurora",
    "high_contrast": false,
    "reduce_motion": false,
    "text_scale": 1.2,
    "ui_scale": 1.0,
    "accent": "teal"
  }
})";
    home.write_settings(stored);
    const auto identity = home.settings_identity();
    page_doc::Document doc;
    auto model = load_model();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(model.sync(doc).changed);
    }
    EXPECT_EQ(doc_text(doc, theme_key), "Midnight Aurora");
    EXPECT_EQ(theme_from_prefs(model.prefs()).name, "Dark");  // an unknown name is drawn as the default theme
    EXPECT_EQ(doc_text(doc, text_size_key), "Large");         // 1.2 is nearest to Large...
    EXPECT_EQ(model.prefs().text_scale, 1.2);                 // ...but stays 1.2 until another size is chosen
    EXPECT_EQ(home.settings_identity(), identity);
    EXPECT_EQ(home.read_settings(), stored);
}

TEST(AppearanceModel, ChoosingATextSizeSavesItOnceAndAsksForANewLayout)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    model.sync(doc);
    doc.put_str("appearance.text_size.edit", "Larger");
    const AppearanceSync outcome = model.sync(doc);
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.scale_changed);
    EXPECT_EQ(model.prefs().text_scale, 1.3);
    EXPECT_EQ(doc_text(doc, text_size_key), "Larger");
    EXPECT_EQ(stored_appearance(home).at("text_scale"), 1.3);
    const auto identity = home.settings_identity();
    EXPECT_FALSE(model.sync(doc).changed);
    EXPECT_EQ(home.settings_identity(), identity);

    automation_sets(doc, ui_scale_key, "125%");
    EXPECT_TRUE(model.sync(doc).scale_changed);
    EXPECT_FLOAT_EQ(window_theme(model.prefs()).ui_scale, 1.25f);
}

TEST(AppearanceModel, HighContrastReplacesTheShownThemeButTheWindowKeepsTheStoredOne)
{
    testing::TempConfig home;
    prefs::AppearancePrefs prefs;
    prefs.theme = "Nord";
    prefs.high_contrast = true;
    EXPECT_EQ(theme_from_prefs(prefs).name, vorn_ui::Theme::high_contrast_theme().name);
    const vorn_ui::Theme window = window_theme(prefs);
    EXPECT_EQ(window.name, "Nord");
    EXPECT_TRUE(window.high_contrast);
}

TEST(AppearanceModel, AnEarlierVisitsControlValueDoesNotRevertAChangeMadeElsewhere)
{
    testing::TempConfig home;
    page_doc::Document doc;
    doc.put_str(theme_key, "Nord");
    doc.put_str("appearance.theme.edit", "Nord");  // left by an earlier visit of the page
    home.write_settings(R"({"appearance": {"theme": "Light", "high_contrast": false, "reduce_motion": false,
                          "text_scale": 1.0}})");
    auto model = load_model();
    model.sync(doc);
    model.sync(doc);
    EXPECT_EQ(model.prefs().theme, "Light");
    EXPECT_EQ(doc_text(doc, "appearance.theme.edit"), "Light");
}

// A change that cannot be saved is not shown as applied: the controls go back to the stored values and the page
// keeps the sentence for the control that changed; the technical detail is in the log.
TEST(AppearanceModel, AFailedSavePutsTheControlBackWithTheSentence)
{
    testing::TempConfig home;
    page_doc::Document doc;
    page_workers::testing::ManualThreads threads;
    auto model = AppearanceModel::load(threads.starter());
    model.sync(doc);
    std::filesystem::create_directories(home.settings_file());  // a directory where the file belongs
    testing::LogCapture log;
    doc.put_bool("appearance.reduce_motion.edit", true);
    EXPECT_TRUE(model.sync(doc).changed);
    EXPECT_TRUE(model.prefs().reduce_motion);  // shown at once, while it is saved
    EXPECT_EQ(model.saving(), "appearance.reduce_motion");

    threads.run_all();
    EXPECT_TRUE(model.sync(doc).changed);
    EXPECT_FALSE(model.prefs().reduce_motion);
    EXPECT_EQ(page_doc::doc_bool(doc, reduce_motion_key), false);
    EXPECT_EQ(page_doc::doc_bool(doc, "appearance.reduce_motion.edit"), false);
    ASSERT_TRUE(model.not_saved());
    EXPECT_EQ(model.not_saved()->key, "appearance.reduce_motion");
    EXPECT_EQ(model.not_saved()->sentence,
              "Your change was not saved: something that is not a file is in the settings file's place.");
    EXPECT_NE(log.text().find("failed to persist appearance prefs"), std::string::npos);
    EXPECT_NE(log.text().find("appearance_save"), std::string::npos);
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_FALSE(model.sync(doc).changed);
}

// Another window changes the theme and reduced motion while the page is open and the user's switch of high contrast
// is being saved: once the file is read again the page shows the stored values, and the switch keeps the change
// being saved, on screen and in the file.
TEST(AppearanceModel, ShowsWhatAnotherWindowStoresAndKeepsTheChangeBeingSaved)
{
    testing::TempConfig home;
    home.write_settings(R"({"appearance": {"theme": "Dark", "high_contrast": false, "reduce_motion": true,
                          "text_scale": 1.0}})");
    prefs::testing::FollowedReads reads;
    auto follower = prefs::SettingsFollower::start(reads.callback());
    page_workers::testing::ManualThreads threads;
    AppearanceModel model(prefs::shared_settings_file()->appearance, threads.starter(), follower);
    page_doc::Document doc;
    model.sync(doc);
    doc.put_bool("appearance.high_contrast.edit", true);
    EXPECT_TRUE(model.sync(doc).changed);
    EXPECT_EQ(model.saving(), "appearance.high_contrast");

    const prefs::AppearancePrefs other_shown = prefs::load_settings_file().appearance;  // the other window
    prefs::AppearancePrefs other_wanted = other_shown;
    other_wanted.theme = "Light";
    other_wanted.reduce_motion = false;
    ASSERT_TRUE(prefs::save_section_changes(other_shown, other_wanted));
    ASSERT_TRUE(reads.wait_until(*follower, [](const prefs::SettingsFile& file) {
        return file.appearance.theme == "Light" && !file.appearance.reduce_motion;
    }));
    EXPECT_TRUE(model.sync(doc).changed);
    for (const std::string_view key : {reduce_motion_key, std::string_view("appearance.reduce_motion.edit")}) {
        EXPECT_EQ(page_doc::doc_bool(doc, key), false) << key;
    }
    EXPECT_EQ(doc_text(doc, theme_key), "Light");
    EXPECT_EQ(page_doc::doc_bool(doc, "appearance.high_contrast.edit"), true) << "the change being saved is kept";
    EXPECT_EQ(model.saving(), "appearance.high_contrast");

    threads.run_all();
    ASSERT_TRUE(
        reads.wait_until(*follower, [](const prefs::SettingsFile& file) { return file.appearance.high_contrast; }));
    model.sync(doc);
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_EQ(model.in_force(), model.prefs());
    EXPECT_EQ(page_doc::doc_bool(doc, high_contrast_key), true);
    EXPECT_EQ(doc_text(doc, theme_key), "Light");
    EXPECT_EQ(stored_appearance(home)["high_contrast"], true);
    EXPECT_EQ(stored_appearance(home)["reduce_motion"], false);
    EXPECT_EQ(stored_appearance(home)["theme"], "Light");
}

// Each kind of control goes back when its change cannot be saved (the document's keys too, so that the next sync
// does not take the change for one from automation and try again), the window keeps its look, and the page says why
// beside the control. Once the file can be written, the same change is saved.
TEST(AppearanceModel, AChangeThatCannotBeSavedGoesBackToTheValueInForceAndSaysWhy)
{
    struct Case {
        const char* edit_key;
        page_doc::ScalarValue chosen;
        std::function<bool(const prefs::AppearancePrefs&)> taken;
    };
    const Case cases[] = {
        {"appearance.reduce_motion.edit", true, [](const prefs::AppearancePrefs& p) { return p.reduce_motion; }},
        {"appearance.theme.edit", std::string("Nord"),
         [](const prefs::AppearancePrefs& p) { return p.theme == "Nord"; }},
        {"appearance.text_size.edit", std::string("Larger"),
         [](const prefs::AppearancePrefs& p) { return p.text_scale == 1.3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit_key);
        testing::TempConfig home;
        prefs::set_window_appearance({});
        page_doc::Document doc;
        page_workers::testing::ManualThreads threads;
        auto model = AppearanceModel::load(threads.starter());
        model.sync(doc);
        const page_doc::Value before = *doc.get(c.edit_key);
        std::filesystem::create_directories(home.settings_file());  // a directory where the file belongs
        doc.put(c.edit_key, c.chosen);
        model.sync(doc);
        threads.run_all();
        model.sync(doc);
        EXPECT_FALSE(c.taken(model.prefs()));
        EXPECT_EQ(*doc.get(c.edit_key), before);
        const std::string setting_key(std::string_view(c.edit_key).substr(0, std::string_view(c.edit_key).size() - 5));
        EXPECT_EQ(*doc.get(setting_key), before);
        ASSERT_TRUE(model.not_saved());
        EXPECT_EQ(model.not_saved()->key, setting_key);
        EXPECT_TRUE(model.not_saved()->sentence.starts_with("Your change was not saved: "))
            << model.not_saved()->sentence;
        EXPECT_EQ(prefs::window_appearance(), prefs::AppearancePrefs{});
        EXPECT_FALSE(model.sync(doc).changed);  // nothing is tried again on its own

        std::filesystem::remove(home.settings_file());
        doc.put(c.edit_key, c.chosen);
        model.sync(doc);
        threads.run_all();
        model.sync(doc);
        EXPECT_TRUE(c.taken(model.prefs()));
        EXPECT_TRUE(c.taken(model.in_force()));
        EXPECT_FALSE(model.not_saved());
    }
    prefs::set_window_appearance({});
}

// A change the page's own set-setting action refuses is not kept either, and the page says why beside the control.
TEST(AppearanceModel, AChangeTheSetSettingActionRefusesGoesBackToTheValueInForce)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    model.sync(doc);
    const std::string too_long(actions::max_setting_text_bytes + 1, 'x');
    doc.put_str("appearance.theme.edit", too_long);
    EXPECT_FALSE(model.sync(doc).changed);
    EXPECT_EQ(model.prefs().theme, "Dark");
    EXPECT_EQ(doc_text(doc, "appearance.theme.edit"), "Dark");
    EXPECT_EQ(doc_text(doc, theme_key), "Dark");
    ASSERT_TRUE(model.not_saved());
    EXPECT_EQ(model.not_saved()->key, "appearance.theme");
    EXPECT_TRUE(model.not_saved()->sentence.starts_with("Appearance could not be changed: "))
        << model.not_saved()->sentence;
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
}

}  // namespace
}  // namespace settings::panes::appearance
