/*
 * Tests for MouseKeyboardModel and the label helpers it relies on. The first tests check pure
 * functions: the key-repeat slider position and sentence, the compose-key and acceleration labels,
 * and the rows and picker lists built from the active input sources and a layout catalogue. The
 * later tests drive the model through `sync` with a page document. A switch flipped in the
 * document is shown at once and saved one key at a time, while unknown members of the section are
 * kept. A failed save puts the switch back and records a `not_saved` note. `run_at_once` makes
 * saves finish inside `sync`, and `ManualThreads` holds them until `run_all`, so the test can see
 * the model while a save is still pending.
 */
#include "panes/mouse_keyboard/mouse_keyboard_model.hpp"

#include "config_sections/config_sections.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/testing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace settings::panes::mouse_keyboard {
namespace {

using page_workers::testing::run_at_once;
using setting_tables::acceleration_label;
using setting_tables::compose_key_label;

// The layouts offered on the machine, as id and label. Their order is the order the add picker
// lists them in, and "us:colemak" shows that an id may carry a variant after a colon.
const std::vector<keyboard_layouts::KeyboardLayout> catalog{
    {"de", "German"}, {"gb", "English (UK)"}, {"us", "English (US)"}, {"us:colemak", "English (US) — Colemak"},
    {"fr", "French"},
};

// Input preferences with only the source list and the active id set, and every other field left at
// its default.
prefs::InputPrefs with_sources(std::vector<std::string> sources, std::string active)
{
    prefs::InputPrefs input;
    input.keyboard_layouts = std::move(sources);
    input.keyboard_layout = std::move(active);
    return input;
}

TEST(MouseKeyboardModel, KeyRepeatPositionAndText)
{
    const struct {
        std::optional<std::uint32_t> delay;
        std::optional<std::uint32_t> rate;
        double position;
        std::string_view text;
    } cases[] = {
        {250, 30, 0.5, "30 keys per second \u00B7 starts after 250 ms"},
        {250, 60, 1.0, "60 keys per second \u00B7 starts after 250 ms"},
        {500, 8, 0.0, "8 keys per second \u00B7 starts after 500 ms"},
        {500, 0, 0.0, "Repeat is off \u2014 move the slider to turn it on"},
        {std::nullopt, 30, 0.7, "Faster repeat starts sooner"},
        {400, std::nullopt, 0.7, "Faster repeat starts sooner"},
    };
    for (const auto& c : cases) {
        prefs::InputPrefs input;
        // Fixed at 0.7 so that the cases missing a delay or a rate show the fallback: the position
        // is this stored value and the text is a generic hint.
        input.key_repeat = 0.7;
        input.key_repeat_delay_ms = c.delay;
        input.key_repeat_rate_hz = c.rate;
        // The case's sentence is streamed as the failure message, so a mismatch names the case
        // that failed.
        EXPECT_DOUBLE_EQ(key_repeat_position(input), c.position) << c.text;
        EXPECT_EQ(key_repeat_text(input), c.text);
    }
}

TEST(MouseKeyboardModel, ChoiceLabels)
{
    // Known ids map to key names, while an unknown id ("hyper") and no value both read "Disabled".
    EXPECT_EQ(compose_key_label(std::string("ralt")), "Right Alt");
    EXPECT_EQ(compose_key_label(std::string("lwin")), "Left Super");
    EXPECT_EQ(compose_key_label(std::string("hyper")), "Disabled");
    EXPECT_EQ(compose_key_label(std::nullopt), "Disabled");
    EXPECT_EQ(acceleration_label("flat"), "Flat");
    EXPECT_EQ(acceleration_label("adaptive"), "Adaptive");
}

TEST(MouseKeyboardModel, InputSourceRowsAndTheAddPicker)
{
    // Gives the model a temporary settings location, so nothing it reads or writes touches a real
    // home.
    testing::TempConfig home;
    MouseKeyboardModel single(with_sources({"us"}, "us"), {}, catalog);
    const auto one = single.source_rows();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].label, "English (US)");
    EXPECT_TRUE(one[0].active);
    // A lone source can be neither moved nor removed, so the list can never become empty.
    EXPECT_FALSE(one[0].can_move_up || one[0].can_move_down || one[0].can_remove);
    // The catalogue in its own order, without the sources already active.
    EXPECT_EQ(single.addable_source_labels(),
              (std::vector<std::string>{"German", "English (UK)", "English (US) — Colemak", "French"}));

    // "xx" is not in the catalogue, yet it still gets a row and stays movable and removable.
    MouseKeyboardModel three(with_sources({"de", "us:colemak", "xx"}, "us:colemak"), {}, catalog);
    const auto rows = three.source_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].can_move_up);
    EXPECT_TRUE(rows[0].can_move_down && rows[0].can_remove);
    EXPECT_TRUE(rows[1].active);
    EXPECT_TRUE(rows[2].can_move_up);
    EXPECT_FALSE(rows[2].can_move_down);
    EXPECT_EQ(rows[2].label, "xx");  // not in the catalogue: the id itself
    EXPECT_EQ(three.active_source_labels(), (std::vector<std::string>{"German", "English (US) — Colemak", "xx"}));

    MouseKeyboardModel four(with_sources({"de", "gb", "us", "fr"}, "us"), {}, catalog);
    // Four sources are active and "us:colemak" is still unused, yet nothing is offered: four is
    // where adding stops.
    EXPECT_TRUE(four.addable_source_labels().empty());
}

TEST(MouseKeyboardModel, TextAssistanceIsReadWithDefaultsAndSavedOneKeyAtATime)
{
    testing::TempConfig home;
    // "other" is not a member the model knows, and it must survive every save below.
    home.write_settings(R"({"text_assistance": {"check_spelling": true, "other": 7}})");
    page_doc::Document doc;
    // `run_at_once` runs each save inside `sync`, so the file is already written when `sync`
    // returns.
    MouseKeyboardModel model(prefs::InputPrefs{}, TextAssistance::load(), catalog, run_at_once());
    EXPECT_TRUE(model.text_assistance().auto_correct);  // missing: on
    // The first sync only fills the document from the model, and saves nothing.
    model.sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, check_spelling_key), true);
    EXPECT_EQ(page_doc::doc_bool(doc, auto_correct_key), true);

    doc.put_bool(check_spelling_key, false);
    // Only the changed key is written back, and "other" stays.
    model.sync(doc);
    EXPECT_EQ(config_sections::load_section(text_assistance_section),
              config_sections::Json::parse(R"({"check_spelling": false, "other": 7})"));
    EXPECT_FALSE(TextAssistance::load().check_spelling);
    EXPECT_FALSE(model.not_saved());

    // A member changed elsewhere meanwhile (automation, another window) is not written back by the next change.
    ASSERT_TRUE(config_sections::update_section(
        text_assistance_section, [](config_sections::Json& section) { section["check_spelling"] = true; }));
    // The model still holds check_spelling as false, but this save writes only auto_correct.
    doc.put_bool(auto_correct_key, false);
    model.sync(doc);
    EXPECT_EQ(config_sections::load_section(text_assistance_section),
              config_sections::Json::parse(R"({"check_spelling": true, "other": 7, "auto_correct": false})"));
}

// What an earlier visit left in the document is not the user's choice: the switches start from the file.
TEST(MouseKeyboardModel, TheFileWinsOverWhatTheDocumentHeldBeforeThePageOpened)
{
    testing::TempConfig home;
    home.write_settings(R"({"text_assistance": {"auto_correct": false}})");
    page_doc::Document doc;
    doc.put_bool(check_spelling_key, false);
    doc.put_bool(auto_correct_key, true);
    // The document already holds the opposite values, as an earlier visit would leave them.
    auto model = MouseKeyboardModel(prefs::InputPrefs{}, TextAssistance::load(), catalog, run_at_once());
    // Both syncs return false: the stale document values are overwritten and are not taken as
    // changes, so nothing is saved.
    EXPECT_FALSE(model.sync(doc));
    EXPECT_FALSE(model.sync(doc));
    EXPECT_EQ(page_doc::doc_bool(doc, check_spelling_key), true);
    EXPECT_EQ(page_doc::doc_bool(doc, auto_correct_key), false);
    // The file is byte for byte what was written, so no save happened.
    EXPECT_EQ(home.read_settings(), R"({"text_assistance": {"auto_correct": false}})");
}

TEST(MouseKeyboardModel, AFailedTextAssistanceSavePutsTheSwitchBack)
{
    testing::TempConfig home;
    // A directory stands at the file's path, so opening the file for writing fails.
    std::filesystem::create_directories(home.settings_file());  // the file cannot be written
    page_doc::Document doc;
    MouseKeyboardModel model(prefs::InputPrefs{}, {}, catalog, run_at_once());
    model.sync(doc);
    // Capture starts before the failing change, so the store's error text lands in the log.
    testing::LogCapture log;
    doc.put_bool(auto_correct_key, false);
    model.sync(doc);
    // The document is put back to the value in force, not to the value the user chose.
    EXPECT_EQ(page_doc::doc_bool(doc, auto_correct_key), true);
    EXPECT_TRUE(model.text_assistance().auto_correct);
    ASSERT_TRUE(model.not_saved());
    EXPECT_EQ(model.not_saved()->key, auto_correct_key);
    EXPECT_EQ(model.not_saved()->sentence,
              "Your change was not saved: something that is not a file is in the settings file's place.");
    EXPECT_NE(log.text().find("text_assistance_save"), std::string::npos);
    EXPECT_NE(log.text().find(home.settings_file().string()), std::string::npos) << "the store's words go to the log";
}

// ---- Saves on the worker ----------------------------------------------------------------------------------------

TEST(MouseKeyboardModel, ASwitchShowsAtOnceAndIsInForceOnceItsSaveEnds)
{
    testing::TempConfig home;
    // Saves are queued here and run only on `run_all`, so the state while a save is pending can be
    // seen.
    page_workers::testing::ManualThreads threads;
    page_doc::Document doc;
    MouseKeyboardModel model(prefs::InputPrefs{}, TextAssistance::load(), catalog, threads.starter());
    model.sync(doc);

    doc.put_bool(check_spelling_key, false);
    EXPECT_TRUE(model.sync(doc));
    // `text_assistance` is what the page shows, and `text_assistance_in_force` is what has been
    // saved.
    EXPECT_FALSE(model.text_assistance().check_spelling);
    EXPECT_TRUE(model.text_assistance_in_force().check_spelling);
    EXPECT_EQ(model.saving(), check_spelling_key);
    // The save has not run yet, so no settings file exists.
    EXPECT_FALSE(std::filesystem::exists(home.settings_file())) << "nothing was written on the page's thread";
    // A change made while the save runs waits behind it.
    doc.put_bool(auto_correct_key, false);
    EXPECT_TRUE(model.sync(doc));
    // Still one thread: the second change waits in the model, not as a second save.
    EXPECT_EQ(threads.waiting().size(), 1u);

    threads.run_all();
    // This sync collects the finished save and starts the queued auto_correct save.
    EXPECT_TRUE(model.sync(doc));
    EXPECT_FALSE(model.text_assistance_in_force().check_spelling);
    EXPECT_EQ(model.saving(), auto_correct_key);
    threads.run_all();
    EXPECT_TRUE(model.sync(doc));
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_EQ(model.text_assistance_in_force(), (TextAssistance{.check_spelling = false, .auto_correct = false}));
    EXPECT_EQ(TextAssistance::load(), model.text_assistance_in_force());
    // With no save pending and no change left, `sync` reports nothing.
    EXPECT_FALSE(model.sync(doc));
}

TEST(MouseKeyboardModel, AFailedSavePutsTheSwitchBackAndSaysWhyBesideIt)
{
    testing::TempConfig home;
    page_workers::testing::ManualThreads threads;
    page_doc::Document doc;
    MouseKeyboardModel model(prefs::InputPrefs{}, TextAssistance::load(), catalog, threads.starter());
    model.sync(doc);
    // Nothing can be written: a file stands where the settings folder would be.
    std::filesystem::create_directories(home.settings_file().parent_path().parent_path());
    // A regular file takes the settings folder's path, so the folder cannot be created.
    std::ofstream(home.settings_file().parent_path()) << "in the way";

    doc.put_bool(check_spelling_key, false);
    model.sync(doc);
    doc.put_bool(auto_correct_key, false);  // made while the first save runs: waits behind it
    model.sync(doc);
    threads.run_all();
    // The failure shows only at the sync after the worker ran.
    EXPECT_TRUE(model.sync(doc));

    EXPECT_EQ(page_doc::doc_bool(doc, check_spelling_key), true);
    // auto_correct also goes back, because the change queued behind the failed save is dropped
    // rather than tried.
    EXPECT_EQ(page_doc::doc_bool(doc, auto_correct_key), true);
    EXPECT_EQ(model.text_assistance(), model.text_assistance_in_force());
    EXPECT_EQ(model.saving(), std::nullopt);
    EXPECT_TRUE(threads.waiting().empty()) << "the change made on top of the failed one is dropped";
    ASSERT_TRUE(model.not_saved().has_value());
    // The note belongs to the key whose save failed, not to the dropped one.
    EXPECT_EQ(model.not_saved()->key, check_spelling_key);
    EXPECT_TRUE(model.not_saved()->sentence.starts_with("Your change was not saved: ")) << model.not_saved()->sentence;

    // The next change clears the sentence, and is saved once the file can be written.
    std::filesystem::remove(home.settings_file().parent_path());
    doc.put_bool(auto_correct_key, false);
    EXPECT_TRUE(model.sync(doc));
    // The note is cleared as soon as the change is made, before its save runs.
    EXPECT_FALSE(model.not_saved().has_value());
    threads.run_all();
    model.sync(doc);
    EXPECT_FALSE(model.text_assistance_in_force().auto_correct);
    EXPECT_FALSE(TextAssistance::load().auto_correct);
}

}  // namespace
}  // namespace settings::panes::mouse_keyboard
