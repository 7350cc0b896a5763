/*
 * Tests store_bool, store_text and set_shortcut against a temporary config home. Each kind of key
 * has to land at its JSON pointer, keep unrelated members, and answer Unchanged when stored again.
 * Refused values must write nothing, and notification and region values must write only what
 * changed. Keys of no table have to give NotStored. Every stored key must fail with a plain
 * sentence when a folder stands where the settings file should be. The default-application tests
 * install a package manifest under XDG_DATA_HOME, so that "mime:text/html" is an installed kind.
 */
#include "setting_tables/store.hpp"

#include "actions/set_setting.hpp"
#include "page_doc/page_doc.hpp"
#include "setting_tables/accessibility.hpp"
#include "setting_tables/appearance.hpp"
#include "setting_tables/mouse_keyboard.hpp"
#include "setting_tables/notifications.hpp"
#include "setting_tables/region.hpp"
#include "setting_tables/shortcuts.hpp"
#include "test_support/temp_home.hpp"
#include "test_buses/environment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <variant>
#include <vector>

namespace settings::setting_tables {
namespace {

using test_support::ConfigHome;
using Json = nlohmann::json;

std::filesystem::path settings_path(const ConfigHome& home) { return home.path() / "vorn" / "settings.json"; }

Json stored(const ConfigHome& home)
{
    // The third argument turns off exceptions, so text that cannot be parsed gives a discarded
    // value instead of throwing.
    return Json::parse(test_support::read_file(settings_path(home)), nullptr, false);
}

std::expected<Stored, std::string> store(std::string_view key, const std::variant<bool, std::string_view>& value)
{
    // A bool value goes to store_bool and a text value to store_text, as the set-setting action
    // splits them.
    if (const auto* on = std::get_if<bool>(&value)) {
        return store_bool(key, *on);
    }
    return store_text(key, std::get<std::string_view>(value));
}

// A value for each kind of key lands in its file, member of others kept; storing it again writes nothing.
TEST(SettingStore, EachKindOfKeyLandsInItsFile)
{
    struct Case {
        std::string_view key;
        std::variant<bool, std::string_view> value;
        std::string_view pointer;
        Json expected;
    };
    const Case cases[] = {
        {"a11y.sticky_keys", true, "/accessibility/sticky_keys", true},
        {"a11y.cursor_size", std::string_view("Large"), "/accessibility/cursor_size", 36},
        {"a11y.color_filter", std::string_view("Inverted"), "/accessibility/color_filter", "inverted"},
        {"a11y.text_size", std::string_view("Larger"), "/appearance/text_scale", 1.3},
        {"a11y.high_contrast", true, "/appearance/high_contrast", true},
        {"appearance.theme", std::string_view("Nord"), "/appearance/theme", "Nord"},
        {"appearance.ui_scale", std::string_view("125%"), "/appearance/ui_scale", 1.25},
        {"appearance.reduce_motion", true, "/appearance/reduce_motion", true},
        {"text.check_spelling", false, "/text_assistance/check_spelling", false},
        {"shortcuts.vim_mode", true, "/desktop_controls/vim_navigation", true},
        {"shortcuts.next_tab", std::string_view("Super+Alt+N"), "/shortcuts/next_tab", "Super+Alt+N"},
        {"region.currency", std::string_view("eur"), "/locale/currency", "EUR"},
        {"region.time_format", std::string_view("12-hour (2:05 PM)"), "/locale/time_format", "H12"},
    };
    for (const Case& c : cases) {
        // A fresh home for each case, so no case sees another case's file.
        ConfigHome home;
        // A member no table knows about. It has to come through each save unchanged.
        test_support::write_file(settings_path(home), R"({"other": {"kept": [1, 2]}})");
        const auto first = store(c.key, c.value);
        ASSERT_TRUE(first) << c.key << ": " << first.error();
        EXPECT_EQ(*first, Stored::Saved) << c.key;
        const Json file = stored(home);
        // value() returns null when the pointer is missing, so a value that never landed fails the
        // comparison instead of throwing.
        EXPECT_EQ(file.value(Json::json_pointer(std::string(c.pointer)), Json()), c.expected) << c.key << "\n" << file;
        EXPECT_EQ(file["other"], Json::parse(R"({"kept": [1, 2]})")) << c.key;
        const auto second = store(c.key, c.value);
        ASSERT_TRUE(second) << c.key;
        EXPECT_EQ(*second, Stored::Unchanged) << c.key;
    }
}

// A value the page would not take is refused with its sentence, and nothing is written.
TEST(SettingStore, ValuesThePageRefusesAreRefusedWithItsSentence)
{
    struct Case {
        std::string_view key;
        std::string_view text;
        std::string_view sentence;
    };
    const Case cases[] = {
        {"a11y.cursor_size", "Huge", "Cursor size cannot be \u201CHuge\u201D: choose Default, Large, Larger, Largest."},
        {"a11y.reader_voice", "Klingon",
         "Voice cannot be \u201CKlingon\u201D: choose System voice, English (US), English (UK), German, French, "
         "Spanish."},
        {"appearance.theme", "Aqua", "\u201CAqua\u201D is not a theme name."},
        {"appearance.text_size", "large",
         "Text size cannot be \u201Clarge\u201D: choose Small, Default, Large, Larger."},
        {"shortcuts.next_tab", "Super+L", "Super+L is already used by Lock the screen."},
        {"shortcuts.next_tab", "Hyper+Nothing", "\u201CHyper+Nothing\u201D is not a key combination."},
    };
    for (const Case& c : cases) {
        ConfigHome home;
        const auto refused = store_text(c.key, c.text);
        ASSERT_FALSE(refused) << c.key;
        EXPECT_EQ(refused.error(), c.sentence);
        // The home is fresh, so a settings file existing at all would mean the refused value was
        // written.
        EXPECT_FALSE(std::filesystem::exists(settings_path(home))) << c.key;
    }
}

// A notification setting from automation lands in the file whether or not the Notifications page is open; the
// other members of the section are kept.
TEST(SettingStore, NotificationSettings)
{
    ConfigHome home;
    EXPECT_EQ(store_bool("notifications.do_not_disturb", true), Stored::Saved);
    EXPECT_EQ(store_bool("notifications.do_not_disturb", true), Stored::Unchanged);
    EXPECT_EQ(store_bool("notifications.focus.enabled", true), Stored::Saved);
    EXPECT_EQ(store_text("notifications.focus.start", "20:00"), Stored::Saved);
    EXPECT_EQ(store_text("notifications.focus.days", "Weekends"), Stored::Saved);
    EXPECT_EQ(store_bool("notifications.app.org.example.Mail.banners", false), Stored::Saved);
    EXPECT_EQ(store_bool("notifications.app.org.example.Mail.priority", true), Stored::Saved);
    EXPECT_EQ(store_text("notifications.app.org.example.Mail.mute", "For 1 hour"), Stored::Saved);
    const Json file = stored(home);
    EXPECT_EQ(file["notifications"]["do_not_disturb"], true);
    EXPECT_EQ(file["notifications"]["focus"]["enabled"], true);
    // 20:00 is 20 × 60 = 1200 minutes.
    EXPECT_EQ(file["notifications"]["focus"]["start_minute"], 1200);
    // The end was never set here, so 420 (07:00) comes from the section as it was loaded.
    EXPECT_EQ(file["notifications"]["focus"]["end_minute"], 420);
    // "Weekends" gives the mask 96, which has bits 5 and 6 set.
    EXPECT_EQ(file["notifications"]["focus"]["weekdays"], 96);
    const Json& rule = file["notifications"]["per_app"]["org.example.Mail"];
    EXPECT_EQ(rule["banners"], false);
    // The previews override was never set, so it stays null.
    EXPECT_TRUE(rule["previews"].is_null());
    EXPECT_EQ(rule["priority"], true);
    // The deadline depends on the clock, so only its type is checked.
    EXPECT_TRUE(rule["muted_until"].is_number_integer());

    const std::pair<std::string_view, std::string_view> refused[] = {
        {"notifications.focus.start", "7:00"},
        {"notifications.focus.days", "Mon-Fri"},
        {"notifications.app.org.example.Mail.mute", "1 hour"},
    };
    // The exact bytes before the refusals, compared afterwards to show that nothing was written.
    const std::string before = test_support::read_file(settings_path(home));
    for (const auto& [key, text] : refused) {
        const auto result = store_text(key, text);
        ASSERT_FALSE(result) << key;
        // Each refusal sentence has to quote the text that was refused.
        EXPECT_NE(result.error().find(text), std::string::npos) << result.error();
    }
    EXPECT_EQ(test_support::read_file(settings_path(home)), before);
}

// A region field is written alone into the stored locale: a currency this version cannot read, and a member it
// never heard of, stay as they are when the date format changes.
TEST(SettingStore, ARegionFieldIsWrittenAloneIntoTheStoredLocale)
{
    ConfigHome home;
    test_support::write_file(settings_path(home),
                             R"({"locale": {"currency": "SEK", "date_format": "ISO", "calendar": "iso8601"}})");
    // The currency this version cannot read shows as USD. Storing USD therefore changes nothing
    // and keeps "SEK".
    EXPECT_EQ(store_text("region.currency", "USD"), Stored::Unchanged) << "SEK reads as the default, USD";
    const auto saved = store_text("region.date_format", "Long (15 Mar 2023)");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, Stored::Saved);
    // ordered_json keeps the file's member order for the comparison. The save keeps "SEK" and the
    // unknown "calendar" member, and the file gains "version": 1.
    EXPECT_EQ(nlohmann::ordered_json::parse(test_support::read_file(settings_path(home))).dump(),
              R"({"locale":{"currency":"SEK","date_format":"Long","calendar":"iso8601"},"version":1})");
    EXPECT_EQ(store_text("region.currency", "XYZ").error(),
              "Currency cannot be \u201CXYZ\u201D: choose USD, EUR, GBP, JPY, CHF, CAD, AUD, CNY, INR.");
}

TEST(SettingStore, KeysOfNoStoredSettingAreLeftToTheDocumentAndAFailedSaveIsSaid)
{
    ConfigHome home;
    // Only ':' becomes '.' in the kind key, so "mime.text.html" matches no installed kind, which
    // would be "mime.text/html". It is also checked before any package is installed.
    EXPECT_EQ(store_text("default_apps.mime.text.html", "Browser"), Stored::NotStored);
    // A ".edit" suffix makes the key neither a switch nor an app rule.
    EXPECT_EQ(store_bool("notifications.do_not_disturb.edit", true), Stored::NotStored);
    EXPECT_FALSE(std::filesystem::exists(settings_path(home)));

    // The settings path is a folder: nothing can be written there.
    std::filesystem::create_directories(settings_path(home));
    // A value that differs from the defaults has to be written, and the write fails against the
    // folder.
    const auto failed = store_bool("a11y.slow_keys", true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Accessibility settings could not be saved: ")) << failed.error();
}

// One value for every key the set-setting action stores, each different from what a settings file that cannot be read
// gives (the defaults), so that storing it has to write.
std::vector<actions::SettingsAction> a_change_of_every_stored_key()
{
    std::vector<actions::SettingsAction> changes;
    // Returns the first choice that differs from the one in force, or an empty string when there
    // is none.
    const auto other_choice = [](auto choices, std::string_view in_force) {
        for (const std::string_view choice : choices) {
            if (choice != in_force) {
                return std::string(choice);
            }
        }
        return std::string();
    };
    const prefs::AppearancePrefs appearance_defaults;
    for (const appearance::Setting& row : appearance::settings()) {
        changes.push_back(
            row.kind == appearance::Kind::Switch
                ? actions::bool_entry(row.key, !row.flag(appearance_defaults))
                : actions::string_pair(row.key, other_choice(row.choices.choices, row.label(appearance_defaults))));
    }
    const accessibility::Values accessibility_defaults;
    for (const accessibility::Setting& row : accessibility::settings()) {
        changes.push_back(
            row.kind == accessibility::Kind::Switch
                ? actions::bool_entry(row.key, !row.flag(accessibility_defaults))
                : actions::string_pair(row.key, other_choice(row.choices.choices, row.label(accessibility_defaults))));
    }
    for (const mouse_keyboard::Setting& row : mouse_keyboard::settings()) {
        if (row.kind == mouse_keyboard::Kind::PageSwitch) {
            changes.push_back(actions::bool_entry(row.id, !(mouse_keyboard::TextAssistance{}.*row.stored)));
        }
    }
    // The vim switch is set to true, which has to differ from its default for the store to need a
    // save.
    changes.push_back(actions::bool_entry(shortcuts::vim_mode_key, true));
    for (const shortcuts::ShortcutEntry& entry : shortcuts::shortcut_catalogue()) {
        // One chord for every entry does not conflict. Nothing can be written here, so each store
        // starts again from the loaded shortcuts.
        changes.push_back(actions::string_pair(entry.id, "Super+Alt+Shift+F9"));
    }
    for (const region::Setting& row : region::settings()) {
        changes.push_back(actions::string_pair(row.key, other_choice(row.choices, row.label(prefs::Locale{}))));
    }
    for (const notifications::Switch& row : notifications::switches()) {
        changes.push_back(actions::bool_entry(row.key, !notifications::switch_value(row, prefs::NotificationPrefs{})));
    }
    // Both focus times get "06:00", and both start and end have to differ from the defaults.
    changes.push_back(actions::string_pair(notifications::focus_start_key, "06:00"));
    changes.push_back(actions::string_pair(notifications::focus_end_key, "06:00"));
    changes.push_back(actions::string_pair(notifications::focus_days_key, "Weekends"));
    changes.push_back(actions::bool_entry(notifications::app_key("org.example.atlas", "banners"), false));
    changes.push_back(actions::bool_entry(notifications::app_key("org.example.atlas", "priority"), true));
    changes.push_back(actions::string_pair(notifications::app_key("org.example.atlas", "mute"), "For 1 hour"));
    // The package installed by the test declares this kind, so this key is stored and not left to
    // the document.
    changes.push_back(actions::string_pair("default_apps.mime.text/html", "Atlas \u2014 org.example.atlas"));
    return changes;
}

// Whatever key automation sets, a save that fails is refused with a sentence a user understands, never with the
// store's own words (the settings file's path, the lock file, a system call): those go to the log.
TEST(SettingStore, EveryStoredKeyIsRefusedInPlainWordsWhenTheSettingsFileCannotBeWritten)
{
    ConfigHome home;
    const auto data = home.path() / "data";
    const auto package = data / "vorn" / "packages" / "org.example.atlas";
    std::filesystem::create_directories(package);
    std::ofstream(package / "manifest.json")
        << R"({"name": "Atlas", "entrypoint": {"gui": "bin/atlas"}, "kinds": ["mime:text/html"]})";
    // XDG_DATA_DIRS points at a folder that does not exist, so only the package under the test's
    // data home is installed.
    const test_buses::ScopedEnvironment env(
        {{"XDG_DATA_HOME", data.string()}, {"XDG_DATA_DIRS", (home.path() / "none").string()}});
    // A folder stands where the settings file should be: it reads as the defaults, and nothing can be written.
    std::filesystem::create_directories(settings_path(home));

    for (const actions::SettingsAction& change : a_change_of_every_stored_key()) {
        const std::string shown = actions::settings_action_debug_text(change);
        SCOPED_TRACE(shown);
        page_doc::Document doc;
        // Goes through the action layer, which stores the value before it touches the document.
        const auto refused = actions::store_and_apply_settings_action(change, doc);
        ASSERT_FALSE(refused) << "the change must need a save";
        const std::string sentence = refused.error().display();
        EXPECT_TRUE(
            sentence.ends_with(" could not be saved: something that is not a file is in the settings file's "
                               "place"))
            << sentence;
        // The sentence must not leak the home path or the lock file's name.
        EXPECT_EQ(sentence.find(home.path().string()), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find(".lock"), std::string::npos) << sentence;
        // The refused value must not reach the document either.
        EXPECT_EQ(doc.get(std::get<actions::SettingsAction::SetSetting>(change.value).key), nullptr);
    }
}

// A default application from automation becomes the personal default of its kind, whether or not the page is
// open; a text naming no installed application for the kind is refused with a sentence.
TEST(SettingStore, DefaultApplications)
{
    ConfigHome home;
    const auto data = home.path() / "data";
    const auto package = data / "vorn" / "packages" / "org.example.atlas";
    std::filesystem::create_directories(package);
    std::ofstream(package / "manifest.json")
        << R"({"name": "Atlas", "entrypoint": {"gui": "bin/atlas"}, "kinds": ["mime:text/html"]})";
    const test_buses::ScopedEnvironment env(
        {{"XDG_DATA_HOME", data.string()}, {"XDG_DATA_DIRS", (home.path() / "none").string()}});

    EXPECT_EQ(store_text("default_apps.mime.text/html", "Atlas \u2014 org.example.atlas"), Stored::Saved);
    // The key's '.' becomes ':' again in the file: the default is stored under "mime:text/html".
    EXPECT_EQ(stored(home)["default_apps"]["mime:text/html"], "org.example.atlas");
    EXPECT_EQ(store_text("default_apps.mime.text/html", "Atlas \u2014 org.example.atlas"), Stored::Unchanged);
    const auto refused = store_text("default_apps.mime.text/html", "Atlas");
    ASSERT_FALSE(refused);
    // The kind's display label, "Web pages", names the kind in the sentence.
    EXPECT_EQ(refused.error(), "\u201cAtlas\u201d is not an installed application for Web pages.");
    // A kind no installed application declares is left to the document.
    EXPECT_EQ(store_text("default_apps.scheme.mailto", "Mail \u2014 org.example.mail"), Stored::NotStored);
}

// A shortcut left without a chord for an action that does not exist is refused with the sentence of the refusal; no
// chord is read for it.
TEST(SettingStore, ClearingTheShortcutOfAnUnknownActionIsRefused)
{
    auto config = config_sections::hardware::ShortcutConfig::defaults();
    // action_count is one past the last valid action index. Empty text skips parsing, so the
    // refusal comes from config.set, and its message plus a period becomes "no shortcut <n>.".
    const auto cleared = set_shortcut(config, config_sections::hardware::ShortcutConfig::action_count, "");
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), fmt::format("no shortcut {}.", config_sections::hardware::ShortcutConfig::action_count));
}

}  // namespace
}  // namespace settings::setting_tables
