#include "config_sections/shortcuts.hpp"

#include "config_sections/config_sections.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace config_sections::hardware {
namespace {

TEST(KeyChord, ParseAndDisplay)
{
    const std::pair<std::string_view, std::string_view> valid[] = {
        {"Super+Space", "Super+Space"},
        {"shift+super+t", "Super+Shift+T"},
        {" Ctrl + Alt + F5 ", "Ctrl+Alt+F5"},
        {"Meta+Shift+/", "Super+Shift+/"},
        {"super+page_up", "Super+PageUp"},
        {"Super++", "Super+Plus"},
        {"Control+return", "Ctrl+Enter"},
        {"F24", "F24"},
        {"Super+-", "Super+-"},
        {"volumeup", "VolumeUp"},
        {"Ctrl+BackSpace", "Ctrl+Backspace"},
    };
    for (const auto& [text, display] : valid) {
        const auto chord = KeyChord::parse(text);
        ASSERT_TRUE(chord) << text;
        EXPECT_EQ(chord->display(), display);
        EXPECT_EQ(KeyChord::parse(chord->display()), chord) << display;
    }
    for (const std::string_view text : {"", "  ", "Super+", "+", "Super+Super+T", "Hyper+T", "Super+T+U", "F25", "F0",
                                        "Super+Shift", "Super+\u00E9", "Super+Ctrl+Tab Tab"}) {
        EXPECT_FALSE(KeyChord::parse(text)) << text;
    }
}

TEST(ShortcutConfig, DefaultsAreDistinctAndSetRefusesConflictsAndBareKeys)
{
    ShortcutConfig config = ShortcutConfig::defaults();
    for (std::size_t i = 0; i < ShortcutConfig::action_count; ++i) {
        ASSERT_TRUE(config.chord(i)) << i;
        EXPECT_EQ(config.action_using(*config.chord(i), i), std::nullopt) << i;
    }
    const ShortcutConfig before = config;
    using Reason = ShortcutRefusal::Reason;
    const struct {
        std::size_t action;
        std::string_view chord;
        Reason reason;
    } refused[] = {
        {8, "Super+L", Reason::Conflict},
        {8, "Shift+T", Reason::NeedsModifier},
        {8, "F1", Reason::Reserved},
        {21, "Super+Alt+N", Reason::UnknownAction},
    };
    for (const auto& r : refused) {
        const auto set = config.set(r.action, KeyChord::parse(r.chord));
        ASSERT_FALSE(set) << r.chord;
        EXPECT_EQ(set.error().reason, r.reason) << r.chord;
    }
    EXPECT_EQ(config.set(8, KeyChord::parse("Super+L")).error().conflicting_action, 2u);
    EXPECT_EQ(config, before);

    EXPECT_TRUE(config.set(8, KeyChord::parse("F5")));           // a function key needs no modifier
    EXPECT_TRUE(config.set(9, KeyChord::parse("MediaNext")));    // nor does a media key
    EXPECT_TRUE(config.set(8, KeyChord::parse("Super+]")));      // its own chord again
    EXPECT_TRUE(config.set(2, std::nullopt));                     // unbinding
    EXPECT_TRUE(config.set(8, KeyChord::parse("Super+L")));      // free now
}

// A private configuration folder ($XDG_CONFIG_HOME) for the life of the fixture.
class StoredShortcuts : public ::testing::Test {
protected:
    void write(std::string_view text) const
    {
        std::filesystem::create_directories(dir_ / "vorn");
        std::ofstream(dir_ / "vorn" / "settings.json") << text;
    }
    test_buses::TempDir temp_{"vorn-shortcuts"};
    const std::filesystem::path dir_ = temp_.path();
    test_buses::ScopedEnvironment env_{{{"XDG_CONFIG_HOME", dir_.string()}}};
};

TEST_F(StoredShortcuts, LoadSaveAndDesktopControls)
{
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);

    write(R"({"shortcuts": {"lock": null, "next_tab": "super+alt+n", "overview": "no chord", "help": 3},
             "desktop_controls": {"vim_navigation": "yes"}, "other": 1})");
    const ShortcutConfig loaded = ShortcutConfig::load();
    EXPECT_FALSE(loaded.chord(2));
    EXPECT_EQ(loaded.chord(8)->display(), "Super+Alt+N");
    EXPECT_EQ(loaded.chord(1), ShortcutConfig::defaults().chord(1));
    EXPECT_EQ(loaded.chord(4), ShortcutConfig::defaults().chord(4));
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);

    // Only the chords changed are written; every other member keeps what the file holds, even what reads as no chord.
    ShortcutConfig changed = loaded;
    ASSERT_TRUE(changed.set(2, KeyChord::parse("Ctrl+Alt+L")));
    ASSERT_TRUE(changed.set(8, std::nullopt));
    ASSERT_TRUE(changed.save(loaded));
    EXPECT_EQ(ShortcutConfig::load(), changed);
    const auto section = load_section("shortcuts");
    ASSERT_TRUE(section);
    EXPECT_EQ(*section, Json::parse(R"({"lock": "Ctrl+Alt+L", "next_tab": null, "overview": "no chord", "help": 3})"));
    EXPECT_EQ(load_section("other"), Json(1));
    // A new section holds the changed chords alone; the others read as their defaults.
    write(R"({"other": 1})");
    ShortcutConfig unbound = ShortcutConfig::defaults();
    ASSERT_TRUE(unbound.set(20, std::nullopt));
    ASSERT_TRUE(unbound.save(ShortcutConfig::defaults()));
    EXPECT_EQ(load_section("shortcuts"), Json::parse(R"({"resize_wider": null})"));
    EXPECT_EQ(ShortcutConfig::load(), unbound);

    ASSERT_TRUE(DesktopControlsConfig{.vim_navigation = true}.save());
    EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation);
}

// Two writers that loaded the same configuration, each changing another shortcut (two windows, or a window and the
// set-setting action of automation): neither puts the other's chord back.
TEST_F(StoredShortcuts, WritersOfDifferentShortcutsKeepEachOther)
{
    write(R"({"shortcuts": {"help": "Super+F1"}})");
    const ShortcutConfig a_shown = ShortcutConfig::load();
    const ShortcutConfig b_shown = ShortcutConfig::load();
    ShortcutConfig b = b_shown;
    ASSERT_TRUE(b.set(2, KeyChord::parse("Ctrl+Alt+L")));  // "lock"
    ASSERT_TRUE(b.save(b_shown));
    ShortcutConfig a = a_shown;
    ASSERT_TRUE(a.set(4, KeyChord::parse("Super+H")));  // "help"
    ASSERT_TRUE(a.set(13, std::nullopt));  // "toggle_maximize"
    ASSERT_TRUE(a.save(a_shown));

    const ShortcutConfig now = ShortcutConfig::load();
    EXPECT_EQ(now.chord(2)->display(), "Ctrl+Alt+L");
    EXPECT_EQ(now.chord(4)->display(), "Super+H");
    EXPECT_FALSE(now.chord(13));
    EXPECT_EQ(now.chord(0), ShortcutConfig::defaults().chord(0));
}

// A writer gives a shortcut a chord that, since it loaded, another writer gave another shortcut (or that is another
// shortcut's default again, the file's binding gone): the save, reading the file under its lock, refuses it as set()
// would and writes nothing. A chord freed by the same save is taken.
TEST_F(StoredShortcuts, AChordTheFileGivesAnotherShortcutIsRefusedAndNothingWritten)
{
    const auto file = dir_ / "vorn" / "settings.json";
    const auto file_text = [&]() -> std::optional<std::string> {
        if (!std::filesystem::exists(file)) {
            return std::nullopt;
        }
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        std::string_view name;
        std::string_view loaded;  // the file when the writer loaded it
        std::optional<std::string_view> now;  // the file when it saves (none: removed)
        std::vector<std::pair<std::size_t, std::string_view>> changes;
        std::optional<std::pair<std::size_t, std::size_t>> refused;  // the action refused and the one holding its chord
    };
    const Case cases[] = {
        {"bound by another writer",
         R"({"shortcuts": {}})",
         R"({"shortcuts": {"lock": "Ctrl+Alt+L"}})",
         {{4, "Ctrl+Alt+L"}},
         std::pair<std::size_t, std::size_t>{4, 2}},
        {"a default again, the file gone",
         R"({"shortcuts": {"lock": "Ctrl+Alt+L"}})",
         std::nullopt,
         {{4, "Super+L"}},
         std::pair<std::size_t, std::size_t>{4, 2}},
        {"a default again, the section no object",
         R"({"shortcuts": {"lock": "Ctrl+Alt+L"}})",
         R"({"shortcuts": 5, "other": 1})",
         {{4, "Super+L"}},
         std::pair<std::size_t, std::size_t>{4, 2}},
        {"freed by the same save",
         R"({"shortcuts": {}})",
         R"({"shortcuts": {"search": "Super+A"}})",
         {{2, "Ctrl+Alt+K"}, {4, "Super+L"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.loaded);
        const ShortcutConfig shown = ShortcutConfig::load();
        ShortcutConfig changed = shown;
        for (const auto& [action, chord] : c.changes) {
            ASSERT_TRUE(changed.set(action, KeyChord::parse(chord)));
        }
        if (c.now) {
            write(*c.now);
        } else {
            std::filesystem::remove(file);
        }
        const auto before = file_text();

        const auto saved = changed.save(shown);
        if (!c.refused) {
            ASSERT_TRUE(saved) << saved.error().error;
            EXPECT_EQ(ShortcutConfig::load().chord(4), KeyChord::parse("Super+L"));
            EXPECT_EQ(ShortcutConfig::load().chord(0), KeyChord::parse("Super+A"));
            continue;
        }
        ASSERT_FALSE(saved);
        ASSERT_TRUE(saved.error().refused);
        EXPECT_EQ(saved.error().refused->action, c.refused->first);
        EXPECT_EQ(saved.error().refused->refusal.reason, ShortcutRefusal::Reason::Conflict);
        EXPECT_EQ(saved.error().refused->refusal.conflicting_action, c.refused->second);
        EXPECT_EQ(file_text(), before) << "nothing is written, nor a file made";
    }
}

}  // namespace
}  // namespace config_sections::hardware
