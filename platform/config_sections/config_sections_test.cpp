/*
 * Tests the settings store and the config section records. The ConfigDir fixture points
 * XDG_CONFIG_HOME at a temporary folder, so the store's read, update and patch calls act on files
 * the test can read back as exact text, down to indentation and member order. The record tests
 * decode small JSON texts and check which shapes each record accepts and the exact error texts it
 * gives. The last two tests drive keyboard input source parsing and source list normalisation
 * through tables of input and expected result.
 */
#include "config_sections/config_sections.hpp"
#include "config_sections/hardware.hpp"
#include "config_sections/notification_policy.hpp"

#include "json_text/json_text.hpp"
#include "json_text/object_patch.hpp"
#include "json_text/record.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace config_sections {
namespace {

using hardware::KeyboardInputSource;
using hardware::OutputDescriptor;
using hardware::OutputMode;
using hardware::OutputTransform;
using hardware::RichInputConfig;
using notification_policy::AppNotificationRule;
using notification_policy::FocusSchedule;

// Parses the text and decodes it as T in one step; the parse result is dereferenced directly, so
// the tests only pass well-formed JSON here.
template <class T>
std::expected<T, std::string> decode_text(const char* text)
{
    return json_text::decode<T>(*json_text::parse(text));
}

// A private configuration folder ($XDG_CONFIG_HOME) for the life of the fixture; a test changes more of the
// environment through env_.
class ConfigDir : public ::testing::Test {
protected:
    // Where the store is expected to put the settings file under the private folder;
    // SettingsPathAndNamedSections compares settings_path() against it.
    std::filesystem::path settings() const { return dir_ / "vorn" / "settings.json"; }
    static std::string read(const std::filesystem::path& path)
    {
        // Reads the whole file as text, so a test can compare exact formatting and not just the
        // parsed values.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members initialise in declaration order: the folder must exist before dir_ copies its path
    // and before env_ points XDG_CONFIG_HOME at it.
    test_buses::TempDir temp_{"vorn-config"};
    const std::filesystem::path dir_ = temp_.path();
    test_buses::ScopedEnvironment env_{{{"XDG_CONFIG_HOME", dir_.string()}}};
};

TEST_F(ConfigDir, SettingsPathAndNamedSections)
{
    EXPECT_EQ(settings_path(), settings());
    EXPECT_EQ(load_section("text_assistance"), std::nullopt);

    // The section holds a string, not an object: the expected text shows update_section replacing
    // it with an object while the other members keep their one-line text.
    std::filesystem::create_directories(settings().parent_path());
    std::ofstream(settings()) << R"({"audio": {"x": 1}, "text_assistance": "broken", "version": 1})";
    const auto saved = update_section("text_assistance", [](Json& section) { section["check_spelling"] = false; });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read(settings()),
              "{\n"
              "  \"audio\": {\"x\": 1},\n"
              "  \"text_assistance\": {\n"
              "    \"check_spelling\": false\n"
              "  },\n"
              "  \"version\": 1\n"
              "}");
    ASSERT_TRUE(update_section("text_assistance", [](Json& section) { section["auto_correct"] = true; }));
    // The second update starts from the stored object, so check_spelling survives beside the new
    // member.
    EXPECT_EQ(load_section("text_assistance"), Json::parse(R"({"check_spelling": false, "auto_correct": true})"));

    // With neither variable set no config folder can be found, so there is no path and the update
    // fails with that exact error.
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("HOME");
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(update_section("text_assistance", [](Json&) {}).error(), "no config dir");
}

TEST_F(ConfigDir, UpdateCreatesDirectoriesAndRefusesUnreadableFiles)
{
    const auto nested = dir_ / "a" / "b" / "state.json";
    // The missing a/b folders are created; the new file is written with two-space indentation.
    ASSERT_TRUE(update_json_file(nested, [](Json& root) { root["n"] = 1; }));
    EXPECT_EQ(read(nested), "{\n  \"n\": 1\n}");

    // A folder in place of the file cannot be read, so the change is refused and the error says
    // the file was left unchanged.
    std::filesystem::create_directories(dir_ / "dir.json");
    const auto refused = update_json_file(dir_ / "dir.json", [](Json& root) { root["n"] = 1; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("left unchanged"), std::string::npos) << refused.error();
}

// A patch reads only what it names: a member no reader of the store could read keeps its text, and what the new text
// leaves out that could not be read is kept aside once.
TEST_F(ConfigDir, APatchChangesWhatItNamesAndKeepsAsideWhatItLeavesOut)
{
    const auto file = dir_ / "state.json";
    std::filesystem::create_directories(dir_);
    const std::string foreign = "\"launcher\": {\"pinned\": [\"caf\xe9\"], \"limit\": 1e400}";
    // The first member is well-formed, then a stray x makes the rest of the text unreadable as
    // JSON.
    std::ofstream(file) << "{\n  " << foreign << ",\n  x \"a\": {\"n\": 1, \"m\": 1.50}\n}";
    json_text::ObjectPatch patch;
    patch.within("a").set("n", 2);
    // Only a.n changes: the first member comes back with its exact text, m keeps its written form
    // 1.50, and the stray x is gone.
    ASSERT_TRUE(patch_json_file(file, patch));
    EXPECT_EQ(read(file), "{\n  " + foreign + ",\n  \"a\": {\n    \"n\": 2,\n    \"m\": 1.50\n  }\n}");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        if (entry.path().filename().string().starts_with("state.json.corrupt-")) {
            kept.push_back(read(entry.path()));
        }
    }
    // Exactly one copy of the old text is kept aside, and it still holds the stray x.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("x \"a\""), std::string::npos);

    // Refused as a whole change is: a file that cannot be read, a text that would be too large to read back.
    json_text::ObjectPatch blob;
    // The value alone is max_file_size characters, so the patched text would be too large for the
    // reader and the change is refused.
    blob.set("blob", std::string(max_file_size, 'x'));
    const auto refused = patch_json_file(file, blob);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(larger_than_read_error_end)) << refused.error();
    std::filesystem::create_directories(dir_ / "dir.json");
    EXPECT_FALSE(patch_json_file(dir_ / "dir.json", patch));
}

// The store never writes a file it would not read back: that would cost every setting at the next start.
TEST_F(ConfigDir, AChangeThatWouldMakeTheFileTooLargeToReadIsRefused)
{
    const auto file = dir_ / "state.json";
    ASSERT_TRUE(update_json_file(file, [](Json& root) { root["n"] = 1; }));
    const std::string before = read(file);

    // The same limit applies to update_json_file, and the refused change leaves the file byte for
    // byte as it was.
    const auto refused = update_json_file(file, [](Json& root) { root["blob"] = std::string(max_file_size, 'x'); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(larger_than_read_error_end)) << refused.error();
    EXPECT_EQ(read(file), before);

    // Just under the limit is written, and read back whole.
    const std::size_t room = max_file_size - before.size() - 64;
    ASSERT_TRUE(update_json_file(file, [&](Json& root) { root["blob"] = std::string(room, 'x'); }));
    // read_json_object must accept a file this close to the limit and return the whole string.
    const auto back = read_json_object(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)["blob"].get_ref<const std::string&>().size(), room);
}

TEST(ConfigSectionRecords, NotificationPolicyDecodes)
{
    // Members left out take their defaults. The array form gives the values by position: enabled,
    // start_minute, end_minute, weekdays.
    EXPECT_EQ(decode_text<FocusSchedule>(R"({"enabled": true})"), FocusSchedule{.enabled = true});
    EXPECT_EQ(decode_text<FocusSchedule>(R"([true, 60, 120, 31])"),
              (FocusSchedule{.start_minute = 60, .end_minute = 120, .weekdays = 31, .enabled = true}));
    // Out-of-range values are refused rather than clamped.
    EXPECT_FALSE(decode_text<FocusSchedule>(R"({"start_minute": 70000})"));
    EXPECT_FALSE(decode_text<FocusSchedule>(R"({"weekdays": 300})"));
    // A negative muted_until is accepted, a null one reads as absent, and a fractional one is
    // refused.
    EXPECT_EQ(decode_text<AppNotificationRule>(R"({"muted_until": -5})"), AppNotificationRule{.muted_until = -5});
    EXPECT_EQ(decode_text<AppNotificationRule>(R"({"muted_until": null, "badges": false})"),
              AppNotificationRule{.badges = false});
    EXPECT_FALSE(decode_text<AppNotificationRule>(R"({"muted_until": 1.5})"));
}

TEST(ConfigSectionRecords, OutputModeAndTransform)
{
    // The array form needs exactly three elements, and the object form has no default for
    // refresh_mhz; each failure has its own message.
    EXPECT_EQ(decode_text<OutputMode>("[1920, 1080, 60000]"), (OutputMode{1920, 1080, 60000}));
    EXPECT_EQ(decode_text<OutputMode>(R"({"width": 1920, "height": 1080})").error(), "missing field `refresh_mhz`");
    EXPECT_EQ(decode_text<OutputMode>("[1920, 1080, 60000, 1]").error(),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(decode_text<OutputMode>("[1920, 1080]").error(),
              "invalid length 2, expected struct OutputMode with 3 elements");
    // Encoding always gives the object form, with members in the order width, height, refresh_mhz.
    EXPECT_EQ(json_text::compact(Json(OutputMode{2560, 1440, 144000})),
              R"({"width":2560,"height":1440,"refresh_mhz":144000})");

    // Variant names match only in lower case. An object with the name as its single key and a null
    // value is also read as that variant.
    EXPECT_EQ(decode_text<OutputTransform>(R"("rotate90")"), OutputTransform::Rotate90);
    EXPECT_EQ(decode_text<OutputTransform>(R"({"rotate270": null})"), OutputTransform::Rotate270);
    EXPECT_FALSE(decode_text<OutputTransform>(R"("Rotate90")"));
    EXPECT_EQ(decode_text<OutputTransform>(R"("rotate_90")").error(),
              "unknown variant `rotate_90`, expected one of `normal`, `rotate90`, `rotate180`, `rotate270`");
    EXPECT_EQ(json_text::compact(Json(OutputTransform::Rotate180)), R"("rotate180")");

    // An empty name falls back to the connector.
    EXPECT_EQ((OutputDescriptor{.connector = "HDMI-A-1", .name = ""}.name_or_connector()), "HDMI-A-1");
    EXPECT_EQ((OutputDescriptor{.connector = "eDP-1", .name = "Built-in display"}.name_or_connector()),
              "Built-in display");
}

TEST(ConfigSectionRecords, KeyboardInputSourceIds)
{
    // Surrounding whitespace is trimmed. An id has a layout and at most one variant after a colon,
    // and neither part may be empty; a space or slash inside the id is refused.
    const struct {
        const char* text;
        const char* id;  // nullptr: refused
    } cases[] = {
        {"us", "us"},
        {" us:colemak\n", "us:colemak"},
        {"in:tam_tamilnet_TAB", "in:tam_tamilnet_TAB"},
        {"us:alt-intl", "us:alt-intl"},
        {"", nullptr},
        {"us:", nullptr},
        {":dvorak", nullptr},
        {"us:dvorak:extra", nullptr},
        {"us dvorak", nullptr},
        {"de/neo", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = KeyboardInputSource::parse(c.text);
        if (c.id == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->id(), c.id);
        }
    }
    const auto source = KeyboardInputSource::parse("us:colemak");
    EXPECT_EQ(source->layout(), "us");
    EXPECT_EQ(source->variant(), "colemak");
    // With no colon there is no variant.
    EXPECT_EQ(KeyboardInputSource::parse("fr")->variant(), std::nullopt);
}

TEST(ConfigSectionRecords, InputSourcesNormalise)
{
    // Rules these cases pin down: an empty active id becomes "us", and an invalid one becomes the
    // first source. Sources are trimmed and duplicates dropped, the active id is added when
    // missing, and the list is cut to four, keeping the active id.
    const struct {
        std::string active;
        std::vector<std::string> sources;
        std::string want_active;
        std::vector<std::string> want_sources;
    } cases[] = {
        {"us", {"us"}, "us", {"us"}},
        {"de", {}, "de", {"de"}},
        {"", {}, "us", {"us"}},
        {"bad id", {"fr", "de"}, "fr", {"fr", "de"}},
        {"de", {"us"}, "de", {"us", "de"}},
        {"us", {"us", " us ", "fr", "fr"}, "us", {"us", "fr"}},
        {"se", {"us", "de", "fr", "es"}, "se", {"us", "de", "fr", "se"}},
        {"it", {"us", "de", "fr", "es", "it", "pl"}, "it", {"us", "de", "fr", "it"}},
        {"de", {"us", "de", "fr", "es", "it"}, "de", {"us", "de", "fr", "es"}},
    };
    // For example, active "it" with six sources keeps us, de, fr and puts it in the fourth place;
    // active "de" with five sources is already among the first four, so es stays and it is
    // dropped.
    for (const auto& c : cases) {
        RichInputConfig config{.keyboard_layout = c.active, .keyboard_layouts = c.sources};
        config.normalise_sources();
        EXPECT_EQ(config.keyboard_layout, c.want_active) << c.active;
        EXPECT_EQ(config.keyboard_layouts, c.want_sources) << c.active;
    }
}

}  // namespace
}  // namespace config_sections
