/*
 * Checks the label tables from both sides. Every contract choice list must hold only labels its
 * page function turns into a value and back into the same label, and its hint must join those
 * choices. Texts outside a table must give none, and the nearest-value and fallback lookups are
 * tested at their edges. A Table wraps a contract list and two std::function views of one table's
 * from/to pair, so one loop covers all nine tables that tables() builds. The SpeechEngines fixture
 * makes a fresh temporary directory of fake programs, symbolic links and decoys, builds PATH
 * values from its subdirectories, and removes it after each test.
 */
#include "setting_tables/labels.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace settings::setting_tables {
namespace {

// Rebuilds the hint a contract list should carry: the labels joined by ", " with no separator
// before the first, so {"Off", "2×", "3×"} gives "Off, 2×, 3×".
std::string joined(std::span<const std::string_view> labels)
{
    std::string text;
    for (std::string_view label : labels) {
        text.append(text.empty() ? "" : ", ").append(label);
    }
    return text;
}

// One table seen through its two functions, so that every table gets the same checks.
struct Table {
    std::string name;
    ChoiceList contract;
    std::function<bool(std::string_view)> applies;                  // label -> a value (not none)
    std::function<std::optional<std::string>(std::string_view)> round_trip;  // label -> value -> label
};

// Joins a table's from-label and to-label functions into one text-to-text check: a text with no
// value gives none, otherwise the label the value maps back to, e.g. "Larger" -> 1.3 -> "Larger".
// T is deduced from both function pointers, so the two functions must agree on the value type.
template <class T>
std::function<std::optional<std::string>(std::string_view)> via(std::optional<T> (*from)(std::string_view),
                                                                std::string_view (*to)(T))
{
    return [=](std::string_view label) -> std::optional<std::string> {
        const auto value = from(label);
        return value ? std::optional<std::string>(to(*value)) : std::nullopt;
    };
}

std::vector<Table> tables()
{
    // Turns any from-label function into a predicate that only asks whether a value came back.
    const auto applies = [](auto from) { return [=](std::string_view label) { return from(label).has_value(); }; };
    return {
        {"text size", text_size_choices(), applies(text_scale_from_label),
         via(text_scale_from_label, text_scale_label)},
        {"ui scale", ui_scale_choices(), applies(ui_scale_from_label), via(ui_scale_from_label, ui_scale_label)},
        {"cursor size", cursor_size_choices(), applies(cursor_size_from_label),
         via(cursor_size_from_label, cursor_size_label)},
        {"colour filter", colour_filter_choices(), applies(color_filter_from_label),
         via(color_filter_from_label, color_filter_label)},
        {"magnifier", magnifier_choices(), applies(magnifier_zoom_from_label),
         via(magnifier_zoom_from_label, magnifier_label)},
        {"switch keys", switch_keys_choices(), applies(switch_key_pair_from_label),
         via(switch_key_pair_from_label, switch_key_pair_label)},
        {"switch scan", switch_scan_choices(), applies(switch_scan_from_label),
         via(switch_scan_from_label, switch_scan_label)},
        {"speech rate", speech_rate_choices(), applies(speech_rate_from_label),
         via(speech_rate_from_label, speech_rate_label)},
        {"speech voice", speech_voice_choices(), applies(screen_reader_voice_from_label),
         via(screen_reader_voice_from_label, screen_reader_voice_label)},
    };
}

// Checks what the header promises for the contract: each published choice applies, survives label
// -> value -> label unchanged, and appears in the hint in order. Themes are checked separately
// because their hint names only six of the twelve themes.
TEST(ChoiceTables, EveryPublishedChoiceIsOneThePageApplies)
{
    for (const Table& table : tables()) {
        SCOPED_TRACE(table.name);
        // A failed ASSERT ends the whole test, not just this table, so an empty list cannot pass
        // the inner loop with nothing checked.
        ASSERT_FALSE(table.contract.choices.empty());
        for (std::string_view label : table.contract.choices) {
            EXPECT_TRUE(table.applies(label)) << label;
            EXPECT_EQ(table.round_trip(label), std::string(label));  // label -> value -> the same label
        }
        EXPECT_EQ(table.contract.hint, joined(table.contract.choices));
    }
    for (std::string_view theme : theme_choices().choices) {
        EXPECT_TRUE(is_theme_name(theme)) << theme;
    }
    EXPECT_EQ(theme_choices().choices.size(), 12u);
    EXPECT_EQ(theme_choices().hint, "Dark, Light, Dracula, Nord, Gruvbox, Solarized");
}

TEST(ChoiceTables, UnknownLabelsAreNoneSoThePreferenceStays)
{
    // Each text is close to a real label but is not one: a change of case, a trailing space,
    // another spelling, an ASCII x in place of U+00D7, a spacing change, a number written as text,
    // the empty string and a single escaped non-ASCII byte. Every table must reject every one of
    // them.
    const std::vector<std::string_view> unknown = {
        "",          "large",       "Larger ",   "4\u00D7",     "4x",
        "Greyscale", "Protanopia",  "F6/F7",     "Tab / Enter", "english (us)",
        "Male",      "1.5 seconds", "Very Fast", "100",         "\xC3"};
    for (const Table& table : tables()) {
        for (std::string_view label : unknown) {
            EXPECT_FALSE(table.applies(label)) << table.name << ": " << label;
        }
    }
    EXPECT_FALSE(is_theme_name("dark"));
    EXPECT_FALSE(is_theme_name("Gruvbox Dark"));
}

TEST(ChoiceTables, LabelsToValues)
{
    EXPECT_EQ(text_scale_from_label("Larger"), 1.3);
    EXPECT_EQ(ui_scale_from_label("125%"), 1.25);
    EXPECT_EQ(cursor_size_from_label("Largest"), 64u);
    EXPECT_EQ(color_filter_from_label("Grayscale"), 1);
    EXPECT_EQ(color_filter_from_label("Grayscale + inverted"), 3);
    // The magnifier stores zoom 1 for no lens, so "Off" still maps to a value rather than to none.
    EXPECT_EQ(magnifier_zoom_from_label("Off"), 1);
    EXPECT_EQ(magnifier_zoom_from_label("3\u00D7"), 3);
    // U+00D7 takes two bytes in UTF-8, so "2×" is three bytes long, and a label typed with any
    // other character does not match byte for byte.
    EXPECT_EQ(std::string_view("2\u00D7").size(), 3u);
    EXPECT_EQ(switch_key_pair_from_label("1 / 2"), 2);
    EXPECT_EQ(switch_scan_from_label("Manual"), 0);
    EXPECT_EQ(switch_scan_from_label("2 seconds"), 2000);
    EXPECT_EQ(speech_rate_from_label("Default"), 100);
    EXPECT_EQ(speech_rate_from_label("Very fast"), 185);
    EXPECT_EQ(screen_reader_voice_from_label("English (UK)"), 2);
}

TEST(ChoiceTables, ValuesToLabels)
{
    struct FactorCase {
        double value;
        std::string_view text_scale;
        std::string_view ui_scale;
    };
    // Nearest-entry traces: 1.2 lies 0.05 from Large (1.15) and 0.1 from Larger (1.3), giving
    // "Large". On the interface scale 1.2 lies 0.05 from 125% and 0.1 from 110%, giving "125%".
    // Values beyond either end take the end entry, and NaN is expected to fall to each table's
    // first entry.
    const FactorCase factors[] = {
        {1.2, "Large", "125%"},
        {0.5, "Small", "90%"},
        {2.0, "Larger", "150%"},
        {1.0, "Default", "100%"},
        {3.0, "Larger", "150%"},
        {0.1, "Small", "90%"},
        {std::numeric_limits<double>::quiet_NaN(), "Small", "90%"},
    };
    for (const FactorCase& c : factors) {
        EXPECT_EQ(text_scale_label(c.value), c.text_scale) << c.value;
        EXPECT_EQ(ui_scale_label(c.value), c.ui_scale) << c.value;
    }

    struct CursorCase {
        std::uint32_t pixels;
        std::string_view label;
    };
    // 30 lies 6 from 24 and 6 from 36, a tie that goes to the earlier "Default". 42 ties between
    // 36 and 48 and gets "Large", and 56 ties between 48 and 64 and gets "Larger". 0 and the
    // largest uint32_t check both ends.
    for (const CursorCase& c :
         {CursorCase{40, "Large"}, CursorCase{30, "Default"}, CursorCase{200, "Largest"}, CursorCase{0, "Default"},
          CursorCase{42, "Large"}, CursorCase{56, "Larger"}, CursorCase{4294967295u, "Largest"}}) {
        EXPECT_EQ(cursor_size_label(c.pixels), c.label) << c.pixels;
    }

    struct RateCase {
        std::uint16_t rate;
        std::string_view label;
    };
    // Each pair sits on one band edge from the header (75/76, 115/116, 160/161), with 0 and 65535
    // at the ends of the type. The bands do not centre on the stored values: "Fast" stores 140 but
    // covers 116 to 160.
    for (const RateCase& c :
         {RateCase{0, "Slow"}, RateCase{75, "Slow"}, RateCase{76, "Default"}, RateCase{115, "Default"},
          RateCase{116, "Fast"}, RateCase{160, "Fast"}, RateCase{161, "Very fast"}, RateCase{65535, "Very fast"}}) {
        EXPECT_EQ(speech_rate_label(c.rate), c.label) << c.rate;
    }

    // Values with no table entry take the header's fallback instead of failing: 1500 ms is no scan
    // interval and gives "Manual", filter 9 gives "Off", pair 7 the first pair, voice 6 "System
    // voice".
    EXPECT_EQ(magnifier_label(0), "Off");
    EXPECT_EQ(magnifier_label(5), "Off");
    EXPECT_EQ(magnifier_label(2), "2\u00D7");
    EXPECT_EQ(switch_scan_label(1500), "Manual");
    EXPECT_EQ(switch_scan_label(3000), "3 seconds");
    EXPECT_EQ(color_filter_label(9), "Off");
    EXPECT_EQ(switch_key_pair_label(7), "F6 / F7");
    EXPECT_EQ(screen_reader_voice_label(6), "System voice");
}

// A directory of fake programs; PATH values are built from its subdirectories.
class SpeechEngines : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory. An empty
    // TMPDIR counts as unset and /tmp is used.
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/choices_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }

    void TearDown() override
    {
        // Cleanup errors are ignored so that a failed removal does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Creates the subdirectory if needed and returns its path for use as a PATH entry.
    std::string dir(const std::string& name) const
    {
        std::filesystem::create_directories(root_ / name);
        return (root_ / name).string();
    }

    // A plain file, deliberately not executable: only its presence counts.
    void file(const std::string& path) const
    {
        std::filesystem::create_directories((root_ / path).parent_path());
        // The temporary stream writes and closes at the end of the statement; the content plays no
        // part in the lookup.
        std::ofstream(root_ / path) << "#!/bin/sh\n";
    }

    std::filesystem::path root_;
};

TEST_F(SpeechEngines, EngineFoundOnPathInPreferenceOrder)
{
    // The layout puts speech-dispatcher in dispatcher/ and an espeak-ng symlink to real-espeak in
    // espeak/. In decoys/ it puts a directory named speech-dispatcher and a dangling espeak-ng
    // link, so decoys alone must find no engine.
    file("dispatcher/speech-dispatcher");
    file("espeak/real-espeak");
    std::filesystem::create_symlink(root_ / "espeak/real-espeak", root_ / "espeak/espeak-ng");
    std::filesystem::create_directories(root_ / "decoys/speech-dispatcher");  // a directory is no program
    std::filesystem::create_symlink(root_ / "missing", root_ / "decoys/espeak-ng");  // dangling link
    const std::string dispatcher = dir("dispatcher");
    const std::string espeak = dir("espeak");
    const std::string decoys = dir("decoys");

    struct Case {
        std::string path;
        std::optional<std::string_view> engine;
    };
    const std::vector<Case> cases = {
        {espeak + ":" + dispatcher, "Speech Dispatcher"},  // the preferred engine wins wherever it lies
        {espeak, "eSpeak NG"},                             // found through a symbolic link
        {decoys + ":" + dir("empty"), std::nullopt},
        {"", std::nullopt},
        {root_.string() + "/does-not-exist:" + decoys, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_screen_reader_engine(c.path), c.engine) << c.path;
    }
    // An empty program name finds nothing, even in a directory that does hold a program.
    EXPECT_FALSE(find_on_path("", dispatcher));
}

TEST_F(SpeechEngines, EnvironmentPathAndEmptyEntries)
{
    file("bin/espeak-ng");
    const std::string bin = dir("bin");
    // The one-argument forms read PATH at the time of the call, so unsetting it further down
    // changes their answer within the same test.
    test_buses::ScopedEnvironment env({{"PATH", "/nonexistent:" + bin}});
    EXPECT_EQ(detect_screen_reader_engine(), "eSpeak NG");
    EXPECT_TRUE(has_screen_reader_engine());
    EXPECT_TRUE(find_on_path("espeak-ng"));

    env.unset("PATH");
    EXPECT_FALSE(find_on_path("espeak-ng"));
    EXPECT_FALSE(has_screen_reader_engine());

    // An empty entry stands for the current directory.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working directory is shared by the whole process, so it is changed only for these two
    // checks and then restored. An empty entry between two colons, and ":" made of two empty
    // entries, both resolve to bin.
    std::filesystem::current_path(bin);
    EXPECT_TRUE(find_on_path("espeak-ng", "/nonexistent::/also-not-there"));
    EXPECT_TRUE(find_on_path("espeak-ng", ":"));
    std::filesystem::current_path(cwd);
}

// Every compose-key and acceleration label goes to its stored form and back; other texts are no label.
TEST(Labels, ComposeKeysAndAccelerationProfilesRoundTrip)
{
    // compose_key_from_label answers on two levels: an empty outer optional means the text is no
    // label, and an empty inner one means "Disabled". The loop rebuilds the optional<string> that
    // compose_key_label takes and expects the same label back.
    for (const std::string_view label : kComposeKeyLabels) {
        const auto code = compose_key_from_label(label);
        ASSERT_TRUE(code) << label;
        const std::optional<std::string> stored =
            *code ? std::optional<std::string>(std::string(**code)) : std::nullopt;
        EXPECT_EQ(compose_key_label(stored), label);
    }
    // An unknown stored code and a lower-case label both fail in their own way: the code shows as
    // "Disabled" and the label gives none.
    EXPECT_EQ(compose_key_label(std::string("hyper")), "Disabled");
    EXPECT_FALSE(compose_key_from_label("right alt"));
    for (const std::string_view label : kAccelerationLabels) {
        const auto stored = acceleration_from_label(label);
        ASSERT_TRUE(stored) << label;
        EXPECT_EQ(acceleration_label(*stored), label);
    }
    // An unknown stored profile shows as "Adaptive", and the stored name "flat" is not itself a
    // label.
    EXPECT_EQ(acceleration_label("custom"), "Adaptive");
    EXPECT_FALSE(acceleration_from_label("flat"));
}

}  // namespace
}  // namespace settings::setting_tables
