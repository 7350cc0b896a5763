/*
 * Tests ShortcutModel against a TempConfig home whose settings file the tests read back as JSON.
 * The paths covered are seeding, chords refused by the page, changes made through set-setting
 * actions, unbinding, the vim switch, failed saves, and a chord that another writer bound
 * meanwhile. The first fixtures use run_at_once, so a save ends within the sync that started it.
 * ShortcutSaves uses ManualThreads instead, which hold each started worker until run_all, so saves
 * that are running, waiting and failing can be seen between syncs. Each fixture syncs once in its
 * constructor, so every test starts from a seeded document.
 */
#include "panes/keyboard_shortcuts/shortcut_model.hpp"

#include "actions/set_setting.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "setting_tables/shortcuts.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "panes/preference_pane/testing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace settings::panes::keyboard_shortcuts {

namespace catalogue = setting_tables::shortcuts;
namespace {

using page_doc::doc_bool;
using page_doc::doc_text;

// The entry id and its action index must name the same shortcut: refusal() and chord_text() take
// the index, while the document keys use the id.
constexpr std::string_view next_tab = "shortcuts.next_tab";  // action 8
constexpr std::size_t next_tab_action = 8;

using preference_pane::edit_key;
std::string edit(std::string_view key) { return edit_key(key); }
std::string error(std::string_view key) { return preference_pane::error_key(key); }

class ShortcutModelTest : public ::testing::Test {
protected:
    // Declared before model, so home is constructed first and ShortcutModel::load reads this
    // home's settings.
    testing::TempConfig home;
    page_doc::Document doc;
    ShortcutModel model = ShortcutModel::load(page_workers::testing::run_at_once());

    // The first sync seeds the document, so each test starts with every key present.
    ShortcutModelTest() { model.sync(doc); }
    nlohmann::json stored() const { return nlohmann::json::parse(home.read_settings()); }
};

TEST_F(ShortcutModelTest, SeedsEveryEntryWithItsChord)
{
    for (const auto& entry : catalogue::shortcut_catalogue()) {
        const std::string text = chord_text(ShortcutConfig::defaults(), entry.action);
        // Every default chord is bound, so each entry is seeded with a non-empty text.
        EXPECT_FALSE(text.empty()) << entry.id;
        EXPECT_EQ(doc_text(doc, entry.id), text);
        EXPECT_EQ(doc_text(doc, edit(entry.id)), text);
    }
    EXPECT_EQ(doc_bool(doc, vim_mode_key), false);
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));  // seeding saves nothing
}

TEST_F(ShortcutModelTest, RecordingAChordInUseIsRefusedWithItsSentenceAndALaterChordIsTaken)
{
    // Super+L belongs to the lock shortcut, so the recorder is refused and reverts to next_tab's
    // default, Super+].
    doc.put_str(edit(next_tab), "Super+L");  // Lock the screen's
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+]");
    EXPECT_EQ(doc_text(doc, next_tab), "Super+]");
    EXPECT_EQ(doc_bool(doc, error(next_tab)), true);
    EXPECT_EQ(model.refusal(next_tab_action), "Super+L is already used by Lock the screen.");
    // A refused chord never reaches want(), so no settings file is created.
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));

    const std::pair<std::string_view, std::string_view> refusals[] = {
        {"Super+", "\u201CSuper+\u201D is not a key combination."},
        {"T", "T needs Super, Ctrl or Alt so that it does not take over typing."},
        {"F1", "F1 always opens the desktop guide."},
    };
    // Each kind of refusal keeps the chord in force in the recorder and replaces the previous
    // sentence.
    for (const auto& [text, sentence] : refusals) {
        doc.put_str(edit(next_tab), text);
        model.sync(doc);
        EXPECT_EQ(model.refusal(next_tab_action), sentence);
        EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+]");
    }

    // Lower case with the modifiers out of order is accepted and normalised to "Super+Ctrl+T".
    // That normalised text is what is published, shown and stored.
    doc.put_str(edit(next_tab), "ctrl+super+t");
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, next_tab), "Super+Ctrl+T");
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+Ctrl+T");
    EXPECT_EQ(doc_bool(doc, error(next_tab)), false);
    EXPECT_FALSE(model.refusal(next_tab_action));
    // Thanks to run_at_once, the save has already ended within this sync.
    EXPECT_EQ(stored()["shortcuts"]["next_tab"], "Super+Ctrl+T");
    ASSERT_TRUE(model.host().last_action());
    EXPECT_NE(model.host().last_action()->payload.find("Super+Ctrl+T"), std::string::npos);
}

TEST_F(ShortcutModelTest, AutomationChangesAreSavedMirroredAndRefusalsPutBack)
{
    // apply_settings_action writes the key K directly, as automation does. The sync mirrors it
    // into the recorder and saves it.
    ASSERT_TRUE(actions::apply_settings_action(actions::string_pair(next_tab, "Super+Alt+N"), doc));
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+Alt+N");
    EXPECT_EQ(stored()["shortcuts"]["next_tab"], "Super+Alt+N");
    // The action's text already equals the configuration's text, so nothing is published back.
    EXPECT_FALSE(model.host().last_action());  // nothing sent back

    ASSERT_TRUE(actions::apply_settings_action(actions::string_pair(next_tab, "Super+Space"), doc));
    model.sync(doc);
    // Super+Space belongs to search, so the key is put back to the chord in force and the file
    // keeps Super+Alt+N.
    EXPECT_EQ(doc_text(doc, next_tab), "Super+Alt+N");
    EXPECT_EQ(doc_bool(doc, error(next_tab)), true);
    EXPECT_EQ(model.refusal(next_tab_action), "Super+Space is already used by Open search.");
    EXPECT_EQ(stored()["shortcuts"]["next_tab"], "Super+Alt+N");
}

TEST_F(ShortcutModelTest, AnUnboundShortcutIsRestoredWithoutSendingAnEmptyText)
{
    // The user clears the recorder: the shortcut is unbound.
    doc.put_str(edit(next_tab), "");
    // An empty recorder unbinds the shortcut, and the file stores null for it.
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, next_tab), "");
    EXPECT_TRUE(stored()["shortcuts"]["next_tab"].is_null());

    // Automation asks for a chord in use; undoing it restores the empty text without a refused action.
    testing::LogCapture log;
    ASSERT_TRUE(actions::apply_settings_action(actions::string_pair(next_tab, "Super+L"), doc));
    // Several syncs check that putting the empty text back settles: it does not keep bouncing
    // through the host.
    for (int i = 0; i < 3; ++i) {
        model.sync(doc);
    }
    EXPECT_EQ(doc_text(doc, next_tab), "");
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "");
    EXPECT_EQ(doc_bool(doc, error(next_tab)), true);
    // The empty text is written without dispatching an action, so no dispatch failure is logged.
    EXPECT_EQ(log.text().find("action dispatch failed"), std::string::npos) << log.text();
    const auto identity = home.settings_identity();
    model.sync(doc);
    // An idle sync after the refusal leaves the file's identity unchanged.
    EXPECT_EQ(home.settings_identity(), identity);
}

TEST_F(ShortcutModelTest, VimNavigationFromTheSwitchAndFromAutomation)
{
    doc.put_bool(edit(vim_mode_key), true);
    // Using the switch publishes an action naming the vim key and saves the desktop_controls
    // section.
    model.sync(doc);
    EXPECT_TRUE(model.vim_navigation());
    EXPECT_EQ(doc_bool(doc, vim_mode_key), true);
    EXPECT_EQ(stored()["desktop_controls"]["vim_navigation"], true);
    ASSERT_TRUE(model.host().last_action());
    EXPECT_NE(model.host().last_action()->payload.find("shortcuts.vim_mode"), std::string::npos);
    const auto identity = home.settings_identity();
    model.sync(doc);
    // A sync with nothing new writes nothing.
    EXPECT_EQ(home.settings_identity(), identity);

    // A set-setting change of the key is mirrored into the switch's edit key and saved.
    ASSERT_TRUE(actions::apply_settings_action(actions::bool_entry(vim_mode_key, false), doc));
    model.sync(doc);
    EXPECT_FALSE(model.vim_navigation());
    EXPECT_EQ(doc_bool(doc, edit(vim_mode_key)), false);
    EXPECT_EQ(stored()["desktop_controls"]["vim_navigation"], false);
}

TEST_F(ShortcutModelTest, AFailedSaveKeepsTheChordInForce)
{
    // A directory standing at the settings file's path makes the save fail. With run_at_once, the
    // failure is taken in the same sync.
    std::filesystem::create_directories(home.settings_file());
    doc.put_str(edit(next_tab), "Super+Alt+N");
    model.sync(doc);
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+]");
    EXPECT_EQ(doc_bool(doc, error(next_tab)), true);
    ASSERT_TRUE(model.not_saved());
    EXPECT_EQ(model.not_saved()->key, next_tab);
    EXPECT_EQ(model.not_saved()->sentence,
              "Your change was not saved: something that is not a file is in the settings file's place.");
    // A failed save sets not_saved, not a refusal. The wanted chord returns to the one in force.
    EXPECT_FALSE(model.refusal(next_tab_action)) << "not a refusal of the chord";
    EXPECT_EQ(chord_text(model.config(), next_tab_action), "Super+]");
}

// Another window, or a script writing the file, binds "Lock the screen" to another chord while this page, opened
// before, shows the old one; the page's next change of another shortcut (and of the vim switch) writes that change
// alone: the other writer's chord stays in the file. The other writer's chord, given to "Desktop help" on this page,
// is refused as the page refuses a chord in use (the file would give one chord to two shortcuts): the sentence below
// the recorder, the chord in force shown again, nothing written.
TEST(ShortcutModelWriters, AnotherWritersChordSurvivesThePagesNextChange)
{
    // Each writer binds the lock shortcut to Ctrl+Alt+L behind the page's back: one through a
    // second ShortcutModel, one by writing the JSON directly.
    struct Writer {
        std::string_view name;
        std::function<void(const testing::TempConfig&)> write;
    };
    const Writer writers[] = {
        {"another window",
         [](const testing::TempConfig&) {
             page_doc::Document doc;
             ShortcutModel window = ShortcutModel::load(page_workers::testing::run_at_once());
             window.sync(doc);
             doc.put_str(edit("shortcuts.lock"), "Ctrl+Alt+L");
             window.sync(doc);
             ASSERT_FALSE(window.not_saved());
         }},
        {"a script",
         [](const testing::TempConfig& home) {
             home.write_settings(R"({"shortcuts": {"lock": "Ctrl+Alt+L", "overview": null},
                                   "desktop_controls": {"vim_navigation": false}})");
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        testing::TempConfig home;
        // overview starts unbound (null). The check below shows the page's later saves keep it
        // that way.
        home.write_settings(R"({"shortcuts": {"overview": null}})");
        page_doc::Document doc;
        // Loaded before the writer runs, so the page still believes lock is Super+L.
        ShortcutModel model = ShortcutModel::load(page_workers::testing::run_at_once());
        model.sync(doc);
        EXPECT_EQ(doc_text(doc, "shortcuts.lock"), "Super+L");

        writer.write(home);
        doc.put_str(edit("shortcuts.help"), "Super+H");
        model.sync(doc);
        doc.put_bool(edit(vim_mode_key), true);
        model.sync(doc);
        // The help chord and the switch are both saved without touching the other writer's lock
        // chord.
        ASSERT_FALSE(model.not_saved());

        const std::string before = home.read_settings();
        // The page's own configuration still gives lock Super+L, so the page accepts this chord.
        // Only the save, reading the file, finds that lock now holds Ctrl+Alt+L.
        doc.put_str(edit("shortcuts.help"), "Ctrl+Alt+L");
        model.sync(doc);
        // Index 4 is the help entry, as the document checks that follow show.
        EXPECT_EQ(model.refusal(4), "Ctrl+Alt+L is already used by Lock the screen.");
        EXPECT_EQ(doc_text(doc, "shortcuts.help"), "Super+H");
        EXPECT_EQ(doc_text(doc, edit("shortcuts.help")), "Super+H");
        EXPECT_EQ(doc_bool(doc, error("shortcuts.help")), true);
        EXPECT_FALSE(model.not_saved()) << "a refusal, not a failed save";
        EXPECT_EQ(chord_text(model.config(), 4), "Super+H");
        // The refused save leaves the file exactly as it was.
        EXPECT_EQ(home.read_settings(), before);

        const auto stored = nlohmann::json::parse(home.read_settings());
        EXPECT_EQ(stored["shortcuts"]["lock"], "Ctrl+Alt+L");
        EXPECT_EQ(stored["shortcuts"]["help"], "Super+H");
        EXPECT_TRUE(stored["shortcuts"]["overview"].is_null());
        // search was never changed by this page, so its chord is absent from the file.
        EXPECT_FALSE(stored["shortcuts"].contains("search")) << "a chord the page left is not written";
        EXPECT_EQ(stored["desktop_controls"]["vim_navigation"], true);
        // A fresh load of the file shows both writers' chords side by side.
        const ShortcutConfig now = ShortcutConfig::load();
        EXPECT_EQ(chord_text(now, 2), "Ctrl+Alt+L");
        EXPECT_EQ(chord_text(now, 4), "Super+H");
    }
}

// ---- Saves on the worker ----------------------------------------------------------------------------------------

class ShortcutSaves : public ::testing::Test {
protected:
    testing::TempConfig home;
    // ManualThreads holds each save's worker until run_all, so a save stays in flight across
    // syncs.
    page_workers::testing::ManualThreads threads;
    page_doc::Document doc;
    ShortcutModel model = ShortcutModel::load(threads.starter());

    ShortcutSaves() { model.sync(doc); }
    nlohmann::json stored() const { return nlohmann::json::parse(home.read_settings()); }
};

TEST_F(ShortcutSaves, AChordShowsAtOnceAndIsInForceOnceItsSaveEnds)
{
    doc.put_str(edit(next_tab), "Super+Alt+N");
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(doc_text(doc, next_tab), "Super+Alt+N");
    EXPECT_EQ(chord_text(model.config(), next_tab_action), "Super+Alt+N");
    // The page shows the new chord while the value in force is still the default until the worker
    // runs.
    EXPECT_EQ(chord_text(model.in_force().shortcuts, next_tab_action), "Super+]");
    EXPECT_EQ(model.saving(), next_tab);
    EXPECT_FALSE(std::filesystem::exists(home.settings_file())) << "nothing was written on the page's thread";

    // A chord taken while the save runs is checked against what the page shows, and saved after it.
    doc.put_str(edit("shortcuts.previous_tab"), "Super+Alt+N");
    model.sync(doc);
    EXPECT_EQ(model.refusal(catalogue::find_shortcut("shortcuts.previous_tab")->action),
              "Super+Alt+N is already used by Next tab.");
    doc.put_bool(edit(vim_mode_key), true);
    EXPECT_TRUE(model.sync(doc));
    // Only the first save has a worker. The switch's change waits in the PendingSave instead of
    // starting a second one.
    EXPECT_EQ(threads.waiting().size(), 1u);

    threads.run_all();
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(chord_text(model.in_force().shortcuts, next_tab_action), "Super+Alt+N");
    // Taking the first save starts the waiting one, which is now named by the vim key.
    EXPECT_EQ(model.saving(), vim_mode_key);
    threads.run_all();
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_EQ(stored()["shortcuts"]["next_tab"], "Super+Alt+N");
    EXPECT_EQ(stored()["desktop_controls"]["vim_navigation"], true);
    // With both saves taken and nothing new, sync reports no change.
    EXPECT_FALSE(model.sync(doc));
}

TEST_F(ShortcutSaves, AFailedSavePutsEveryControlBackAndSaysWhyBesideIt)
{
    // Nothing can be written: a file stands where the settings folder would be.
    std::filesystem::create_directories(home.settings_file().parent_path().parent_path());
    // A plain file where the settings folder belongs makes every write fail.
    std::ofstream(home.settings_file().parent_path()) << "in the way";

    doc.put_bool(edit(vim_mode_key), true);
    model.sync(doc);
    doc.put_str(edit(next_tab), "Super+Alt+N");  // made while the first save runs: waits behind it
    model.sync(doc);
    threads.run_all();
    // The failed first save is taken. Both the switch and the chord queued behind it return to the
    // values in force.
    EXPECT_TRUE(model.sync(doc));

    EXPECT_EQ(doc_bool(doc, vim_mode_key), false);
    EXPECT_EQ(doc_bool(doc, edit(vim_mode_key)), false);
    EXPECT_EQ(doc_text(doc, next_tab), "Super+]");
    EXPECT_EQ(doc_text(doc, edit(next_tab)), "Super+]");
    EXPECT_EQ(model.in_force(), (ShortcutValues{ShortcutConfig::defaults(), false}));
    EXPECT_FALSE(model.vim_navigation());
    EXPECT_TRUE(threads.waiting().empty()) << "the change made on top of the failed one is dropped";
    ASSERT_TRUE(model.not_saved());
    // The failed save wanted only the switch, so the sentence belongs to the vim key.
    EXPECT_EQ(model.not_saved()->key, vim_mode_key);
    EXPECT_TRUE(model.not_saved()->sentence.starts_with("Your change was not saved: ")) << model.not_saved()->sentence;

    // The next change clears the sentence, and is saved once the file can be written.
    std::filesystem::remove(home.settings_file().parent_path());
    doc.put_str(edit(next_tab), "Super+Alt+N");
    // This change clears the earlier sentence before its own save runs.
    EXPECT_TRUE(model.sync(doc));
    EXPECT_FALSE(model.not_saved());
    threads.run_all();
    model.sync(doc);
    EXPECT_EQ(stored()["shortcuts"]["next_tab"], "Super+Alt+N");
}

}  // namespace
}  // namespace settings::panes::keyboard_shortcuts
