/*
 * Checks AccessibilityModel against a temporary settings home. It covers seeding the page document
 * from the file, taking user changes from the document, putting back texts that are no label, and
 * saving only the fields the page owns. It also covers showing what other writers store.
 * `load_model` runs each save at once on the test's thread. `ManualThreads` holds saves until
 * `run_all`, so the states while a save runs, waits or has failed can be observed. Each test
 * follows the order sync, change the document, sync, run the worker, and sync again to take its
 * answer.
 */
#include "panes/accessibility/accessibility_model.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "setting_tables/labels.hpp"
#include "panes/preference_pane/testing.hpp"
#include "prefs/follow_waits.hpp"
#include "prefs/settings_file.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace settings::panes::accessibility {
namespace {

using page_doc::doc_bool;
using page_doc::doc_text;

// Parses the stored file as JSON so single fields can be checked without depending on how the file
// is formatted.
nlohmann::json stored(const testing::TempConfig& home) { return nlohmann::json::parse(home.read_settings()); }

// The model with its saves made at once, on the test's thread.
AccessibilityModel load_model() { return AccessibilityModel::load(page_workers::testing::run_at_once()); }

TEST(AccessibilityModel, SeedsTheLabelsOfTheStoredValues)
{
    testing::TempConfig home;
    home.write_settings(R"({"accessibility": {"screen_reader_rate": 120, "cursor_size": 40, "magnifier_zoom": 3,
                          "switch_scan_ms": 1500, "color_filter": "inverted", "screen_reader_voice": "german",
                          "switch_key_pair": "digits12"}})");
    page_doc::Document doc;
    auto model = load_model();
    // Seeding writes every key but is not a change, so the first sync answers false and writes no
    // file.
    EXPECT_FALSE(model.sync(doc));
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"a11y.text_size", "Default"},   {"a11y.reader_rate", "Fast"},   {"a11y.cursor_size", "Large"},
        {"a11y.magnifier", "3\u00D7"},   {"a11y.switch_scan", "Manual"}, {"a11y.color_filter", "Inverted"},
        {"a11y.reader_voice", "German"}, {"a11y.switch_keys", "1 / 2"},
    };
    for (const auto& [key, label] : expected) {
        EXPECT_EQ(doc_text(doc, key), label) << key;
    }
    for (const auto& row : setting_tables::accessibility::settings()) {
        if (row.kind == setting_tables::accessibility::Kind::Switch) {
            EXPECT_EQ(doc_bool(doc, row.key), false) << row.key;
        }
    }
    // Values between two entries stay as stored until another label is chosen.
    EXPECT_EQ(model.values().accessibility.screen_reader_rate, 120);
    // 40 lies between two cursor-size entries; it is labelled "Large" but kept as 40 in the
    // values.
    EXPECT_EQ(model.values().accessibility.cursor_size, 40u);
    EXPECT_EQ(model.values().accessibility.switch_scan_ms, 1500);

    // Choosing another label for one row writes that row's table value (100 for "Default") and
    // leaves the other stored in-between values untouched.
    doc.put_str("a11y.reader_rate", "Default");
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(stored(home)["accessibility"]["screen_reader_rate"], 100);
    EXPECT_EQ(stored(home)["accessibility"]["cursor_size"], 40);
}

// What an earlier visit left in the document is not the user's choice: the page opens with what the file holds (a
// set-setting action from automation is in the file before it is answered).
TEST(AccessibilityModel, TheFileWinsOverWhatTheDocumentHeldBeforeThePageOpened)
{
    testing::TempConfig home;
    home.write_settings(R"({"accessibility": {"slow_keys": true}})");
    page_doc::Document doc;
    doc.put_bool("a11y.sticky_keys", true);
    doc.put_bool("a11y.slow_keys", false);
    doc.put_str("a11y.cursor_size", "Largest");
    auto model = load_model();
    // The pre-filled document differs from the file everywhere, yet the first sync takes none of
    // it: seeding runs before the document is read.
    EXPECT_FALSE(model.sync(doc));
    EXPECT_FALSE(model.values().accessibility.sticky_keys);
    EXPECT_EQ(doc_bool(doc, "a11y.sticky_keys"), false);
    EXPECT_EQ(doc_bool(doc, "a11y.slow_keys"), true);
    EXPECT_EQ(doc_text(doc, "a11y.cursor_size"), "Default");
    // Byte-for-byte equality shows the first sync wrote nothing.
    EXPECT_EQ(home.read_settings(), R"({"accessibility": {"slow_keys": true}})");
}

TEST(AccessibilityModel, TextsThatAreNoLabelChangeNothingAndArePutBack)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    EXPECT_FALSE(model.sync(doc));
    doc.put_str("a11y.magnifier", "2\u00D7");
    // One real change first, so the magnifier is off its default and the file exists for the
    // identity taken next.
    EXPECT_TRUE(model.sync(doc));
    // Recorded after the save, so any later rewrite of the file shows as a changed identity.
    const auto identity = home.settings_identity();

    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a11y.magnifier", "4\u00D7"},     {"a11y.color_filter", "Greyscale"}, {"a11y.switch_keys", "F6/F7"},
        {"a11y.switch_scan", "5 seconds"}, {"a11y.reader_rate", "Turbo"},      {"a11y.reader_voice", "english (us)"},
        {"a11y.cursor_size", "Huge"},      {"a11y.text_size", "Tiny"},
    };
    for (const auto& [key, text] : cases) {
        const std::string before = *doc_text(doc, key);
        doc.put_str(key, text);
        // Each text is no label of its row: the sync puts the label in force back and reports no
        // change.
        EXPECT_FALSE(model.sync(doc)) << key;
        // A second sync proves the restored label is not itself taken as a change.
        EXPECT_FALSE(model.sync(doc)) << key;
        EXPECT_EQ(doc_text(doc, key), before) << key;
    }
    EXPECT_EQ(model.values().accessibility.magnifier_zoom, 2);
    EXPECT_EQ(home.settings_identity(), identity);
}

TEST(AccessibilityModel, StoredUnknownNamesAndScalesOutOfRangeLoadAsDefaultsAndAreNotRewritten)
{
    testing::TempConfig home;
    const std::string text = R"({"accessibility": {"color_filter": "protanopia", "sticky_keys": true},
 "appearance": {"theme": "Nord", "high_contrast": false, "reduce_motion": false, "text_scale": 9.5}})";
    home.write_settings(text);
    const auto identity = home.settings_identity();
    page_doc::Document doc;
    auto model = load_model();
    // Several syncs, so a rewrite could not hide behind the first seeding sync.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(model.sync(doc));
    }
    // An unknown filter name falls back to the default alone, and the out-of-range text scale
    // shows as "Default", while the file keeps the values as written.
    EXPECT_EQ(doc_text(doc, "a11y.color_filter"), "Off");
    EXPECT_EQ(doc_bool(doc, "a11y.sticky_keys"), true);  // the bad field alone fell back
    EXPECT_EQ(doc_text(doc, "a11y.text_size"), "Default");
    EXPECT_EQ(home.settings_identity(), identity);
    EXPECT_EQ(home.read_settings(), text);
}

TEST(AccessibilityModel, SavesOnlyTheAppearanceFieldsItOwns)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    // The file is written behind the model's back; the model's in-force theme stays the one it
    // loaded.
    model.sync(doc);
    // The Appearance page changes the theme meanwhile.
    auto file = prefs::load_settings_file();
    file.appearance.theme = "Dracula";
    ASSERT_TRUE(prefs::save_settings_file(file));

    doc.put_bool("a11y.high_contrast", true);
    doc.put_str("a11y.text_size", "Small");
    EXPECT_TRUE(model.sync(doc));
    // The theme was not among the fields the page changed, so the save leaves "Dracula"; "Small"
    // is stored as the scale 0.85.
    const auto saved = stored(home)["appearance"];
    EXPECT_EQ(saved["theme"], "Dracula");
    EXPECT_EQ(saved["high_contrast"], true);
    EXPECT_EQ(saved["text_scale"], 0.85);
}

// A change that cannot be saved is not kept: the switch and the list show the values in force again and the page
// says why; the same change is saved once the file can be written.
TEST(AccessibilityModel, AChangeThatCannotBeSavedGoesBackToTheValueInForce)
{
    testing::TempConfig home;
    page_doc::Document doc;
    page_workers::testing::ManualThreads threads;
    auto model = AccessibilityModel::load(threads.starter());
    model.sync(doc);
    // A directory at the file's path makes the save fail on the worker.
    std::filesystem::create_directories(home.settings_file());  // a directory where the file belongs
    doc.put_bool("a11y.sticky_keys", true);
    doc.put_str("a11y.cursor_size", "Largest");
    model.sync(doc);
    threads.run_all();
    // The failure is taken only here, when the answer is read after `run_all`.
    model.sync(doc);
    EXPECT_FALSE(model.values().accessibility.sticky_keys);
    // 24 is the default cursor size, the value in force, shown as "Default".
    EXPECT_EQ(model.values().accessibility.cursor_size, 24U);
    EXPECT_EQ(page_doc::doc_bool(doc, "a11y.sticky_keys"), false);
    EXPECT_EQ(doc_text(doc, "a11y.cursor_size"), "Default");
    ASSERT_TRUE(model.not_saved());
    EXPECT_FALSE(model.sync(doc));  // nothing is tried again on its own

    // With the directory gone, the same change goes through the normal save path.
    std::filesystem::remove(home.settings_file());
    doc.put_bool("a11y.sticky_keys", true);
    model.sync(doc);
    threads.run_all();
    model.sync(doc);
    EXPECT_TRUE(model.values().accessibility.sticky_keys);
    EXPECT_TRUE(model.in_force().accessibility.sticky_keys);
    EXPECT_FALSE(model.not_saved());
    EXPECT_EQ(stored(home)["accessibility"]["sticky_keys"], true);
}

TEST(AccessibilityModel, EveryChoiceTheContractOffersIsApplied)
{
    namespace ch = setting_tables;
    testing::TempConfig home;
    page_doc::Document doc;
    auto model = load_model();
    model.sync(doc);
    const std::pair<std::string_view, ch::ChoiceList> lists[] = {
        {"a11y.text_size", ch::text_size_choices()},        {"a11y.cursor_size", ch::cursor_size_choices()},
        {"a11y.color_filter", ch::colour_filter_choices()}, {"a11y.magnifier", ch::magnifier_choices()},
        {"a11y.switch_keys", ch::switch_keys_choices()},    {"a11y.switch_scan", ch::switch_scan_choices()},
        {"a11y.reader_rate", ch::speech_rate_choices()},    {"a11y.reader_voice", ch::speech_voice_choices()},
    };
    for (const auto& [key, list] : lists) {
        for (const std::string_view choice : list.choices) {
            doc.put_str(key, choice);
            // A round trip for each choice: the document keeps it, the values give the same label
            // back, and a freshly loaded model reads it from the file.
            model.sync(doc);
            EXPECT_EQ(doc_text(doc, key), choice) << key;
            EXPECT_EQ(label_for(model.values(), key), choice) << key;
            EXPECT_EQ(label_for(load_model().values(), key), choice) << key << " saved";
        }
    }
}

// ---- Saves on the worker ----------------------------------------------------------------------------------------

TEST(AccessibilityModel, AChangeShowsAtOnceAndIsInForceOnceItsSaveEnds)
{
    testing::TempConfig home;
    page_workers::testing::ManualThreads threads;
    page_doc::Document doc;
    auto model = AccessibilityModel::load(threads.starter());
    model.sync(doc);

    doc.put_bool("a11y.sticky_keys", true);
    EXPECT_TRUE(model.sync(doc));
    EXPECT_TRUE(model.values().accessibility.sticky_keys);
    EXPECT_FALSE(model.in_force().accessibility.sticky_keys);
    EXPECT_EQ(model.saving(), "a11y.sticky_keys");
    // The save is queued on the manual thread, so the file does not exist until `run_all`.
    EXPECT_FALSE(std::filesystem::exists(home.settings_file())) << "nothing was written on the page's thread";
    // Changes made while the save runs wait, and only the newest is saved next.
    doc.put_str("a11y.cursor_size", "Large");
    EXPECT_TRUE(model.sync(doc));
    doc.put_str("a11y.cursor_size", "Larger");
    EXPECT_TRUE(model.sync(doc));
    // Both cursor changes merge into one waiting want, so only one save is queued behind the
    // running one.
    EXPECT_EQ(threads.waiting().size(), 1u);

    threads.run_all();
    EXPECT_TRUE(model.sync(doc));
    EXPECT_TRUE(model.in_force().accessibility.sticky_keys);
    // After the first save ends, only sticky_keys is in force; the newest cursor size is still
    // waiting.
    EXPECT_EQ(model.in_force().accessibility.cursor_size, 24u);  // the first save ended; the newest change runs next
    threads.run_all();
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_EQ(model.in_force(), model.values());
    // 48 is what "Larger" stores, not "Large"'s value, which was replaced while waiting.
    EXPECT_EQ(stored(home)["accessibility"]["cursor_size"], 48);
    EXPECT_EQ(stored(home)["accessibility"]["sticky_keys"], true);
    // With both saves taken and nothing new in the document, the sync changes nothing.
    EXPECT_FALSE(model.sync(doc));
}

// Another window, or a script writing the file, changes fields of the page's two sections while the page is open and
// the user's change of another field is being saved: once the file is read again the page shows the stored values,
// and the change being saved is put back neither on screen nor in the file.
TEST(AccessibilityModel, ShowsWhatAnotherWriterStoresAndKeepsTheChangeBeingSaved)
{
    // The same scenario runs for a writer that saves only changed fields and for one that replaces
    // the whole file.
    struct Writer {
        std::string_view name;
        std::function<void(const testing::TempConfig&)> write;
    };
    const Writer writers[] = {
        {"another window",
         [](const testing::TempConfig&) {
             const prefs::SettingsFile shown = prefs::load_settings_file();
             prefs::SettingsFile wanted = shown;
             wanted.accessibility.sticky_keys = true;
             wanted.appearance.reduce_motion = false;
             prefs::SettingsChanges changes;
             changes.section(shown.appearance, wanted.appearance).section(shown.accessibility, wanted.accessibility);
             ASSERT_TRUE(prefs::save_settings_changes(changes));
         }},
        {"a script",
         [](const testing::TempConfig& home) {
             home.write_settings(R"({"appearance": {"theme": "Dark", "high_contrast": false, "reduce_motion": false,
                                   "text_scale": 1.0}, "accessibility": {"sticky_keys": true}})");
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        testing::TempConfig home;
        home.write_settings(R"({"appearance": {"reduce_motion": true}})");
        // The follower reads on its own thread; `FollowedReads` lets the test wait until a given
        // read has happened instead of sleeping.
        prefs::testing::FollowedReads reads;
        auto follower = prefs::SettingsFollower::start(reads.callback());
        page_workers::testing::ManualThreads threads;
        const auto opened = prefs::shared_settings_file();
        // Built directly rather than with `load`, so the model follows the test's follower and its
        // reads can be waited on.
        AccessibilityModel model({opened->appearance, opened->accessibility}, threads.starter(), follower);
        page_doc::Document doc;
        model.sync(doc);
        EXPECT_EQ(doc_bool(doc, "a11y.reduce_motion"), true);
        doc.put_bool("a11y.high_contrast", true);
        EXPECT_TRUE(model.sync(doc));
        EXPECT_EQ(model.saving(), "a11y.high_contrast");

        writer.write(home);
        // Waits until the follower holds the other writer's values; the sync before that point
        // could not see them.
        ASSERT_TRUE(reads.wait_until(*follower, [](const prefs::SettingsFile& file) {
            return file.accessibility.sticky_keys && !file.appearance.reduce_motion;
        }));
        // True because controls other than the one being saved took the stored values.
        EXPECT_TRUE(model.sync(doc));
        EXPECT_EQ(doc_bool(doc, "a11y.sticky_keys"), true);
        EXPECT_EQ(doc_bool(doc, "a11y.reduce_motion"), false);
        EXPECT_EQ(doc_bool(doc, "a11y.high_contrast"), true) << "the change being saved is kept";
        EXPECT_EQ(model.saving(), "a11y.high_contrast");

        threads.run_all();
        // Waits until the follower has read the page's own save, so the final sync sees the file
        // with all three fields.
        ASSERT_TRUE(
            reads.wait_until(*follower, [](const prefs::SettingsFile& file) { return file.appearance.high_contrast; }));
        model.sync(doc);
        EXPECT_EQ(model.saving(), std::nullopt);
        EXPECT_EQ(model.in_force(), model.values());
        EXPECT_EQ(doc_bool(doc, "a11y.high_contrast"), true);
        EXPECT_EQ(doc_bool(doc, "a11y.sticky_keys"), true);
        EXPECT_EQ(stored(home)["appearance"]["high_contrast"], true);
        EXPECT_EQ(stored(home)["appearance"]["reduce_motion"], false);
        EXPECT_EQ(stored(home)["accessibility"]["sticky_keys"], true);
    }
}

TEST(AccessibilityModel, AFailedSavePutsTheControlBackAndSaysWhyBesideIt)
{
    testing::TempConfig home;
    page_workers::testing::ManualThreads threads;
    page_doc::Document doc;
    auto model = AccessibilityModel::load(threads.starter());
    model.sync(doc);
    // Nothing can be written: a file stands where the settings folder would be.
    std::filesystem::create_directories(home.settings_file().parent_path().parent_path());
    std::ofstream(home.settings_file().parent_path()) << "in the way";

    doc.put_bool("a11y.slow_keys", true);
    model.sync(doc);
    doc.put_str("a11y.magnifier", "3\u00D7");  // made while the first save runs: waits behind it
    model.sync(doc);
    threads.run_all();
    // The failed save is taken; the change queued behind it is dropped, not started.
    EXPECT_TRUE(model.sync(doc));

    EXPECT_EQ(doc_bool(doc, "a11y.slow_keys"), false);
    EXPECT_EQ(doc_text(doc, "a11y.magnifier"), "Off");
    EXPECT_EQ(model.values(), model.in_force());
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_TRUE(threads.waiting().empty()) << "the change made on top of the failed one is dropped";
    ASSERT_TRUE(model.not_saved().has_value());
    EXPECT_EQ(model.not_saved()->key, "a11y.slow_keys");
    // rfind at position 0 checks that the sentence starts with the prefix, whatever reason
    // follows.
    EXPECT_EQ(model.not_saved()->sentence.rfind("Your change was not saved: ", 0), 0u) << model.not_saved()->sentence;

    // The next change clears the sentence.
    std::filesystem::remove(home.settings_file().parent_path());
    doc.put_bool("a11y.slow_keys", true);
    // The new change both starts a save and clears the failure sentence in the same sync.
    EXPECT_TRUE(model.sync(doc));
    EXPECT_FALSE(model.not_saved().has_value());
    threads.run_all();
    model.sync(doc);
    EXPECT_TRUE(model.in_force().accessibility.slow_keys);
}

}  // namespace
}  // namespace settings::panes::accessibility
