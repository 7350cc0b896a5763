/*
 * Drives a ShortcutPane in a headless window over a temporary config home: a test clicks a
 * recorder's shown chord, sends a key with modifiers, draws frames, then checks the document's
 * keys, the accessibility lines, focus and the settings file. Three tests start save workers with
 * run_at_once; the lock test keeps the default detached thread so its save really waits on the
 * held lock.
 */
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "test_support/held_lock.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace settings::panes::keyboard_shortcuts {
namespace {

// Clicks the centre of the first text found; a failed ASSERT here returns only from this helper,
// so the calling test goes on.
void click_text(vorn_ui::HeadlessWindow& w, std::string_view text)
{
    const auto bounds = w.find_text_bounds(text);
    ASSERT_TRUE(bounds) << text;
    w.click((bounds->x0 + bounds->x1) / 2.0, (bounds->y0 + bounds->y1) / 2.0);
}

TEST(ShortcutPane, RecordingWithKeysRefusesAConflictWithItsSentenceAndSavesAFreeChord)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto pane = ShortcutPane::load(page_workers::testing::run_at_once());
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 1800});
    w.frame();

    // "Next tab" shows Super+]; record Super+L, which locks the screen.
    click_text(w, "Super+]");
    w.key_char(U'l', vorn_ui::Modifiers{.super = true});
    w.frame();
    w.frame();
    // The refusal names both the chord and the action that holds it.
    EXPECT_TRUE(w.find_text_bounds("Super+L is already used by Lock the screen."));
    EXPECT_EQ(page_doc::doc_text(doc, "shortcuts.next_tab"), "Super+]");
    // A refused chord leaves the shown chord as it was and sets the entry's error key.
    EXPECT_EQ(page_doc::doc_bool(doc, "shortcuts.next_tab.error"), true);
    // Nothing was saved, so the settings file was never created.
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));

    click_text(w, "Super+]");
    w.key_char(U'n', vorn_ui::Modifiers{.alt = true, .super = true});
    w.frame();
    w.frame();
    EXPECT_FALSE(w.find_text_bounds("is already used by"));
    EXPECT_EQ(page_doc::doc_text(doc, "shortcuts.next_tab"), "Super+Alt+N");
    // The free chord reaches the file under section "shortcuts" with the same text the recorder
    // shows.
    EXPECT_EQ(nlohmann::json::parse(home.read_settings())["shortcuts"]["next_tab"], "Super+Alt+N");
}

TEST(ShortcutPane, AccessibilityDump)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto pane = ShortcutPane::load(page_workers::testing::run_at_once());
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 1800});
    w.frame();
    const auto lines = testing::access_lines(w.accessibility_json());
    for (const std::string_view expected : {"key_capture Open search", "key_capture Lock the screen",
                                            "toggle Vim navigation (H J K L)", "key_capture Make window wider"}) {
        // Matched by prefix, since a line may carry more after the role and label.
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(expected); }))
            << expected << "\n"
            << ::testing::PrintToString(lines);
    }
}

// A refused chord adds its sentence below the row: the view is built anew for the new row, and the recorder keeps
// the focus. The vim switch flipped with Space keeps it too; Tab goes on from there.
TEST(ShortcutPane, FocusSurvivesAChange)
{
    testing::TempConfig home;
    page_doc::Document doc;
    auto pane = ShortcutPane::load(page_workers::testing::run_at_once());
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 1800});
    w.frame();
    // Baseline for counting rebuilds caused by the refusal row.
    const auto builds = pane.view_builds();

    const std::string after_next_tab = testing::next_in_focus_order(w, "shortcuts.next_tab");
    ASSERT_FALSE(after_next_tab.empty());
    click_text(w, "Super+]");
    w.key_char(U'l', vorn_ui::Modifiers{.super = true});
    w.frame();
    ASSERT_TRUE(w.find_text_bounds("Super+L is already used by Lock the screen."));
    // The refusal flips this entry's character in structure_key, which asks for exactly one new
    // build.
    EXPECT_EQ(pane.view_builds(), builds + 1);  // a row appeared
    EXPECT_EQ(testing::focused_id(w), "shortcuts.next_tab");
    w.key(vorn_ui::Key::Escape);
    // Tab must go on from the recorder as it did before the rebuild, to the control found earlier.
    w.tab();
    EXPECT_EQ(testing::focused_id(w), after_next_tab);

    // An unset key counts as off, so the flip below is checked either way.
    const bool vim = page_doc::doc_bool(doc, "shortcuts.vim_mode").value_or(false);
    EXPECT_TRUE(testing::keeps_place(w, "shortcuts.vim_mode", testing::press_space(w)));
    EXPECT_EQ(page_doc::doc_bool(doc, "shortcuts.vim_mode"), !vim);
    // The model takes the new value in the same frame as the key, not a later one.
    EXPECT_EQ(pane.model().vim_navigation(), !vim) << "taken in the frame of the key";
}

// Another program holds the settings file's lock while the page saves a recorded chord: the window keeps drawing,
// says "Saving…" below the recorder, and when the store gives up the recorder shows the chord in force again with the
// sentence right below it.
TEST(ShortcutPane, WhileAnotherProgramHoldsTheSettingsFileThePageDrawsOnAndPutsTheChordBack)
{
    testing::TempConfig home;
    home.write_settings("{}");
    // Holds the settings file's lock from outside the page; skipped where the platform cannot do
    // that.
    test_support::HeldLock held(home.settings_file(), home.root());
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();
    page_doc::Document doc;
    // Default workers: the save runs on a real thread and waits on the lock while frames go on.
    auto pane = ShortcutPane::load();
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 800});
    w.frame();
    click_text(w, "Super+]");
    w.key_char(U'n', vorn_ui::Modifiers{.alt = true, .super = true});
    w.frame();
    EXPECT_EQ(page_doc::doc_text(doc, "shortcuts.next_tab"), "Super+Alt+N") << "shown at once";

    const auto frames = w.frame_count();
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds("Saving\u2026").has_value(); }));
    const std::string sentence = "Your change was not saved: another program is using the settings file.";
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds(sentence).has_value(); }));
    // More than ten frames between the change and the sentence show drawing never stopped for the
    // save.
    EXPECT_GT(w.frame_count(), frames + 10) << "the window kept drawing while the save waited";
    EXPECT_EQ(page_doc::doc_text(doc, "shortcuts.next_tab"), "Super+]");
    // Both the value and the recorder's edit key return to the chord in force.
    EXPECT_EQ(page_doc::doc_text(doc, "shortcuts.next_tab.edit"), "Super+]");
    EXPECT_FALSE(w.find_text_bounds("Saving\u2026").has_value());
    const auto recorder = w.find_text_bounds("Super+]");
    ASSERT_TRUE(recorder);
    const vorn_ui::Rect note = *w.find_text_bounds(sentence);
    EXPECT_GE(note.y0, recorder->y1);
    // The sentence sits below the recorder, less than 48 units under it, and inside the 800-high
    // window.
    EXPECT_LT(note.y0 - recorder->y1, 48.0);
    EXPECT_LE(note.y1, 800.0);
    EXPECT_EQ(testing::focused_id(w), "shortcuts.next_tab");
    // The file still holds exactly what was written before the lock was taken.
    EXPECT_EQ(home.read_settings(), "{}");
}

}  // namespace
}  // namespace settings::panes::keyboard_shortcuts
